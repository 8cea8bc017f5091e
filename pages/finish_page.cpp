#include "pages/finish_page.h"

#include <string>

#include "framework/core/messages.h"
#include "framework/ui/property_sheet.h"
#include "framework/ui/text_fit.h"
#include "labels/labels.h"
#include "pages/page_ids.h"

CFinishPage::CFinishPage() : CPropertyPage(IDD_FINISH_PAGE) {
  // The header band shows the title alone: no subtitle text is given.
  m_strHeaderTitle = GetLabel(u"[FINISH_TITLE]");
  m_psp.dwFlags |= PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
}

BOOL CFinishPage::OnSetActive() {
  GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_FINISH);
  const std::u16string text = GetLabel(success_ ? u"[FINISH_MSG]" : u"[FINISH_ERROR]");
  GetDlgItem(IDC_FINISH_TEXT)->SetWindowText(text);
  FitTextHeight(GetDlgItem(IDC_FINISH_TEXT));
  // The end as the desktop shows it outside the window, for a user who looks elsewhere.
  if (CPropertySheet* sheet = GetSheet()) {
    sheet->GetDesktopProgress().ShowEnd(!success_, GetLabel(u"[TITLE]"), text);
  }
  return CPropertyPage::OnSetActive();
}
