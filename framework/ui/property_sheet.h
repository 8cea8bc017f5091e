#pragma once
// CPropertySheet: a wizard in the Wizard97 manner. From top to bottom: a white header band with
// the active page's header title in bold (its subtitle below) and the header picture at its
// right, a line, the active page, a line, and the buttons Back, Next (Finish in its place),
// Cancel and Help, right-aligned. The buttons are the sheet's controls ID_WIZBACK, ID_WIZNEXT,
// ID_WIZFINISH, IDCANCEL (2) and IDHELP (9), each with a window object (GetDlgItem).
//
// Wizard buttons: PSM_SETWIZBUTTONS (lParam: PSWIZB_* flags) enables Back and Next as the flags
// say and shows Finish in place of Next with PSWIZB_FINISH. Pages post it from OnSetActive, so
// it takes effect after the activation; of two pending posts the later one decides.
// PSM_PRESSBUTTON (wParam: PSBTN_*) presses a button; a worker that sends it returns once the
// sheet has moved on and the next page's OnSetActive has run. Both may be sent or posted to the
// object from any thread: they reach the sheet on the UI thread. Finish and Cancel end the modal
// run: DoModal answers ID_WIZFINISH or IDCANCEL.
//
// System menu: GetSystemMenu()->AppendMenu adds the program's items to the window's system
// menu. A chosen item arrives as WM_SYSCOMMAND with its command number, handled by OnSysCommand.
//
// Closing: the window's close button, Alt+F4 and the menu's Close act as Cancel; none of them,
// nor Cancel or Finish, closes the sheet while the active page is busy (CPropertyPage::SetBusy).
// A close of the window meanwhile is held: the page hears of it (CPropertyPage::OnCloseWhileBusy),
// and the sheet closes as Cancel does as soon as the page is no longer busy.
//
// The host's part is the base class of the host's sheet_window.h: it runs the sheet, knows the
// active page and holds the system menu; the rest is framework/ui/property_sheet.cpp.
// - framework/qt/: the framework draws the sheet itself. Alt+Space (wherever the focus is) or a
//   right-click on the header band opens the sheet's own system menu (Close, then the appended
//   items); the appended items are also links at the left of the button row. After a page
//   change, a change of the wizard buttons and a system command (the About box closed), Return
//   presses the default button or acts on the page's first control; Space, Enter and Return
//   with Alt, Ctrl or Meta press nothing; Escape presses an enabled Cancel. PSM_PRESSBUTTON
//   presses a button whether it is enabled or not.
// - framework/win32/: the system's property sheet (comctl32's PropertySheetW), its pictures
//   loaded at the display's scale, with the framework's window procedure in front of the
//   system's for WM_SYSCOMMAND (OnSysCommand) and for closing. Where wine's sheet cuts a header
//   picture larger than 49 pixels, the sheet draws it again whole.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/messages.h"
#include "framework/ui/controls.h"
#include "framework/ui/desktop_progress.h"
#include "framework/ui/property_page.h"
#include "sheet_window.h"

struct PROPSHEETHEADER {
  DWORD dwFlags = PSH_DEFAULT;
  UINT nStartPage = 0;
  UINT idbmHeader = 0;  // BITMAP resource of the header picture (with PSH_HEADER), 0: none
  // BITMAP resource of the watermark (with PSH_WATERMARK) of exterior pages, 0: none. Only the
  // system's sheet draws it.
  UINT idbmWatermark = 0;
};

class CPropertySheet : public framework::host::SheetWindow {
 public:
  explicit CPropertySheet(std::u16string_view caption = {}, CWnd* parent = nullptr,
                          UINT selectPage = 0);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  CPropertyPage* GetPage(int index) const;
  CPropertyPage* GetActivePage() const;
  // The active page's index, -1 while the sheet's window does not exist.
  int GetActiveIndex() const;
  void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
  // Posts PSM_SETWIZBUTTONS to the sheet.
  void SetWizardButtons(DWORD flags);
  // The window's system menu (revert: back to the default, answering nullptr).
  CMenu* GetSystemMenu(BOOL revert);

  // Runs the sheet modally, owned by the parent window given at construction. Answers
  // ID_WIZFINISH or IDCANCEL.
  virtual INT_PTR DoModal();
  // The sheet's initialisation, once its window and buttons exist (in the framework's own sheet,
  // after the start page's activation).
  virtual BOOL OnInitDialog();
  // WM_SYSCOMMAND: SC_CLOSE while the active page is busy is held; otherwise the host's handling
  // (SC_CLOSE closes as Cancel does; the framework's own sheet ignores other commands).
  virtual void OnSysCommand(UINT nID, LPARAM lParam);

  // True while the active page is busy.
  bool IsBusy() const;
  // A page's busy state has ended (any thread): a close held meanwhile now closes the sheet.
  void OnPageNoLongerBusy();

  // What the desktop shows of a run outside the sheet (framework/ui/desktop_progress.h), attached
  // to the sheet's window while it exists. UI thread.
  framework::DesktopProgress& GetDesktopProgress() { return desktopProgress_; }

  PROPSHEETHEADER m_psh;

 protected:
  // Carries out a held close; the rest goes to the host's sheet.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  friend class framework::host::SheetWindow;
  // A close of the window while the active page is busy: held, and the page told.
  void HoldClose();

  std::u16string caption_;
  CWnd* parentWnd_;
  std::vector<CPropertyPage*> pages_;
  std::atomic<bool> closeHeld_{false};  // a close came while the page was busy
  framework::DesktopProgress desktopProgress_;
};
