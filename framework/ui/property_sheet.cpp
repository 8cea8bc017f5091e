#include "framework/ui/property_sheet.h"

namespace {

// Posted to the sheet when a page is no longer busy: a held close is carried out.
constexpr UINT kCloseIfHeld = WM_APP + 0x2A2;

}  // namespace

CPropertySheet::CPropertySheet(std::u16string_view caption, CWnd* parent, UINT selectPage)
    : caption_(caption), parentWnd_(parent) {
  m_psh.nStartPage = selectPage;
}

CPropertySheet::~CPropertySheet() = default;

void CPropertySheet::AddPage(CPropertyPage* page) {
  if (page == nullptr) return;
  pages_.push_back(page);
  page->SetParent(this);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

int CPropertySheet::GetActiveIndex() const {
  return ActiveIndex();
}

CPropertyPage* CPropertySheet::GetActivePage() const {
  return GetPage(GetActiveIndex());
}

void CPropertySheet::SetWizardButtons(DWORD flags) {
  PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

CMenu* CPropertySheet::GetSystemMenu(BOOL revert) {
  return SystemMenu(revert);
}

INT_PTR CPropertySheet::DoModal() {
  return RunModal();
}

BOOL CPropertySheet::OnInitDialog() {
  return TRUE;
}

void CPropertySheet::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == SC_CLOSE && IsBusy()) {
    HoldClose();
    return;
  }
  SystemCommand(nID, lParam);
}

bool CPropertySheet::IsBusy() const {
  const CPropertyPage* page = GetActivePage();
  return page != nullptr && page->IsBusy();
}

void CPropertySheet::OnPageNoLongerBusy() {
  if (closeHeld_.load()) PostMessage(kCloseIfHeld);
}

void CPropertySheet::HoldClose() {
  closeHeld_.store(true);
  if (CPropertyPage* page = GetActivePage()) page->OnCloseWhileBusy();
  // The page may have ended its busy state before the close was held.
  if (!IsBusy()) PostMessage(kCloseIfHeld);
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kCloseIfHeld) return SheetWindow::WindowProc(message, wParam, lParam);
  // The press of Cancel ends the sheet as the user's would (the page's OnQueryCancel is asked).
  if (closeHeld_.load() && !IsBusy()) {
    closeHeld_.store(false);
    SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);
  }
  return 0;
}
