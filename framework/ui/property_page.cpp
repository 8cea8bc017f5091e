/*
 * Gives CPropertyPage its construction and default answers, each of which lets the sheet go on.
 * The busy flag is atomic, so any thread may set it, and clearing it tells the parent sheet.
 */
#include "framework/ui/property_page.h"

#include "framework/core/string_resource.h"
#include "framework/core/win_app.h"
#include "framework/ui/property_sheet.h"

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId)
    : framework::host::PageWindow(templateId) {
  // PSP_USETITLE is set only when the caption string loads.
  if (captionId != 0 && LoadStringResource(captionId, m_strCaption)) m_psp.dwFlags |= PSP_USETITLE;
  if (CWinApp* app = AfxGetApp(); app != nullptr && app->HasCommandHandler(ID_HELP)) {
    m_psp.dwFlags |= PSP_HASHELP;
  }
}

CPropertyPage::~CPropertyPage() = default;

BOOL CPropertyPage::OnSetActive() {
  return TRUE;
}

BOOL CPropertyPage::OnKillActive() {
  return TRUE;
}

LRESULT CPropertyPage::OnWizardNext() {
  return 0;
}

LRESULT CPropertyPage::OnWizardBack() {
  return 0;
}

BOOL CPropertyPage::OnWizardFinish() {
  return TRUE;
}

BOOL CPropertyPage::OnQueryCancel() {
  return TRUE;
}

CPropertySheet* CPropertyPage::GetSheet() const {
  // Null when the parent is not a CPropertySheet, for example before AddPage.
  return dynamic_cast<CPropertySheet*>(GetParent());
}

void CPropertyPage::SetBusy(bool busy) {
  busy_.store(busy);
  // Stores the flag before telling the sheet, so the sheet's IsBusy check already sees it cleared.
  if (CPropertySheet* sheet = GetSheet(); sheet != nullptr && !busy) sheet->OnPageNoLongerBusy();
}
