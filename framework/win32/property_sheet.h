#pragma once
// CPropertySheet: the system's property sheet (comctl32's PropertySheetW), here as a wizard in
// the Wizard97 manner with the header band and its picture (PSH_USEHBMHEADER, the bitmap loaded
// with LoadImageW). The buttons are the system's: ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL
// and IDHELP, each with a window object (GetDlgItem). PSM_SETWIZBUTTONS and PSM_PRESSBUTTON sent
// or posted to the object, from any thread, reach the sheet's window on the UI thread.
//
// The sheet's window procedure is the system's, with the framework's in front of it for
// WM_SYSCOMMAND (OnSysCommand) and for closing: while the active page is busy
// (CPropertyPage::SetBusy), neither the close box, Alt+F4, the menu's Close nor WM_CLOSE closes
// the sheet. Such a close is held: the page hears of it (CPropertyPage::OnCloseWhileBusy), and
// the sheet closes as Cancel does as soon as the page is no longer busy.

#include <atomic>
#include <string>
#include <vector>

#include "framework/ui/controls.h"
#include "framework/ui/property_page.h"
#include "framework/win32/menu.h"
#include "framework/win32/win32_wnd.h"

struct HBITMAP__;

namespace framework::win32 {
// Told the size of the header picture each time the sheet draws it whole over the system's
// painting (test runs report it); nullptr: nobody.
using HeaderDrawnObserver = void (*)(int width, int height);
void SetHeaderDrawnObserver(HeaderDrawnObserver observer);
}  // namespace framework::win32

struct PROPSHEETHEADER {
  DWORD dwFlags = PSH_DEFAULT;
  UINT nStartPage = 0;
  UINT idbmHeader = 0;     // BITMAP resource of the header picture (with PSH_HEADER), 0: none
  UINT idbmWatermark = 0;  // BITMAP resource of the watermark (with PSH_WATERMARK), 0: none
};

class CPropertySheet : public CWin32Wnd {
 public:
  explicit CPropertySheet(std::u16string_view caption = {}, CWnd* parent = nullptr,
                          UINT selectPage = 0);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  CPropertyPage* GetPage(int index) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
  // Posts PSM_SETWIZBUTTONS to the sheet.
  void SetWizardButtons(DWORD flags);
  // The window's system menu (revert: the system's default again, answering nullptr).
  CMenu* GetSystemMenu(BOOL revert);

  // Runs the sheet modally, owned by the parent window given at construction. Answers
  // ID_WIZFINISH or IDCANCEL.
  virtual INT_PTR DoModal();
  // The sheet's initialisation, once its window and buttons exist.
  virtual BOOL OnInitDialog();
  // WM_SYSCOMMAND: the system's handling (SC_CLOSE: only while no page is busy).
  virtual void OnSysCommand(UINT nID, LPARAM lParam);

  bool IsBusy() const;
  // A page's busy state has ended (any thread): a close held meanwhile now closes the sheet.
  void OnPageNoLongerBusy();

  PROPSHEETHEADER m_psh;

 protected:
  // PSM_SETWIZBUTTONS and PSM_PRESSBUTTON go to the sheet's window.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  friend struct framework::win32::DialogProcedures;
  friend struct SheetProcedures;
  // Takes the sheet's window when the system has made it (once per run) and runs OnInitDialog.
  void AttachSheet(HWND hwnd);
  void DetachSheet();
  // A close of the window while a page is busy: held, and the page told.
  void HoldClose();
  // After the system has painted the sheet: the header picture, where it is larger than the
  // system draws it, whole (wine draws at most 49 x 49 pixels of it), with a title that would
  // run under it written again, wrapped left of it.
  void DrawHeaderPicture();

  std::u16string caption_;
  CWnd* parentWnd_;
  std::vector<CPropertyPage*> pages_;
  CMenu systemMenu_;
  std::vector<std::unique_ptr<CControlWnd>> buttons_;
  void* systemProcedure_ = nullptr;     // the system's window procedure of the sheet
  HBITMAP__* headerPicture_ = nullptr;  // the header picture while the sheet runs
  bool systemHandling_ = false;         // set by the default OnSysCommand
  std::atomic<bool> closeHeld_{false};  // a close came while a page was busy
};
