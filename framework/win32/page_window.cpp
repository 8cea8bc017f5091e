/*
 * The property page's dialog procedure. At WM_INITDIALOG, the PROPSHEETPAGEW parameter carries the
 * page, which is kept in DWLP_USER. Later messages other than WM_NOTIFY go to the shared handling,
 * and the sheet's notifications go to the page's handlers.
 */
#include "framework/core/win_app.h"
#include "framework/ui/property_page.h"
#include "framework/ui/property_sheet.h"
#include "framework/win32/dialog_procedures.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

namespace framework::win32 {

INT_PTR DialogProcedures::Page(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // For a page, WM_INITDIALOG's lParam is its PROPSHEETPAGEW, whose own lParam holds the page.
    const auto* description = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* page = reinterpret_cast<CPropertyPage*>(description->lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, description->lParam);
    // The sheet's window exists before its first page is made.
    if (CPropertySheet* sheet = page->GetSheet()) sheet->AttachSheet(GetParent(hwnd));
    page->AttachDialog(hwnd);
    return page->OnInitDialog();
  }
  auto* page = reinterpret_cast<CPropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (page == nullptr) return FALSE;
  if (message != WM_NOTIFY) return Common(page, message, wParam, lParam);
  LRESULT result = 0;
  switch (reinterpret_cast<const NMHDR*>(lParam)->code) {
    case PSN_SETACTIVE:
      // -1 makes the sheet skip the page.
      result = page->OnSetActive() ? 0 : -1;
      break;
    case PSN_KILLACTIVE:
      result = page->OnKillActive() ? FALSE : TRUE;
      break;
    case PSN_WIZNEXT:
      result = page->OnWizardNext();
      break;
    case PSN_WIZBACK:
      result = page->OnWizardBack();
      break;
    case PSN_WIZFINISH:
      // A busy page refuses Finish and Cancel without asking its handler; TRUE refuses.
      result = !page->IsBusy() && page->OnWizardFinish() ? FALSE : TRUE;
      break;
    case PSN_QUERYCANCEL:
      result = !page->IsBusy() && page->OnQueryCancel() ? FALSE : TRUE;
      break;
    case PSN_HELP:
      if (CWinApp* app = AfxGetApp()) app->OnCmdMsg(ID_HELP);
      break;
    default:
      // Other codes answer FALSE, which leaves them to the system.
      return FALSE;
  }
  // A dialog procedure gives a notification's result through DWLP_MSGRESULT and returns TRUE.
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace framework::win32
