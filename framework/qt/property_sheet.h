#pragma once
// CPropertySheet: a wizard in the Wizard97 manner. From top to bottom: a white header band with
// the active page's header title in bold (its subtitle below) and the header bitmap at its right,
// a line, the active page, a line, and the buttons Back, Next (Finish in its place), Cancel and
// Help, right-aligned. The buttons are the sheet's controls ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH,
// IDCANCEL (2) and IDHELP (9).
//
// Wizard buttons: PSM_SETWIZBUTTONS (lParam: PSWIZB_* flags) enables Back and Next as the flags
// say and shows Finish in place of Next with PSWIZB_FINISH. Pages post it from OnSetActive, so
// it takes effect after the activation; of two pending posts the later one decides.
// PSM_PRESSBUTTON (wParam: PSBTN_*) presses a button whether it is enabled or not; a worker
// that sends it returns once the sheet has moved on and the next page's OnSetActive has run.
// Finish and Cancel end the modal run at once: DoModal answers ID_WIZFINISH or IDCANCEL.
//
// System menu: Alt+Space (wherever the focus is) or a right-click on the header band opens the
// sheet's own system menu (Close, then whatever the program appended with
// GetSystemMenu()->AppendMenu). A chosen item arrives as WM_SYSCOMMAND with its command number,
// handled by OnSysCommand. The appended items are also links at the left of the button row.
//
// Focus: after a page change, a change of the wizard buttons and a system command (the About
// box closed), Return presses the default button or acts on the page's first control.
// Space, Enter and Return with Alt, Ctrl or Meta press nothing.
//
// Closing: the window's close button, Alt+F4 and the menu's Close act as Cancel, Escape as a
// press of an enabled Cancel; none of them, nor Cancel or Finish, closes the sheet while the
// active page is busy (CPropertyPage::SetBusy). A close of the window meanwhile is held: the
// page hears of it (CPropertyPage::OnCloseWhileBusy), and the sheet closes as Cancel does as
// soon as the page is no longer busy.

#include <QPixmap>
#include <QPointer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/qt/menu.h"
#include "framework/qt/qt_wnd.h"
#include "framework/ui/controls.h"
#include "framework/ui/property_page.h"

class QDialog;
class QWidget;

struct PROPSHEETHEADER {
  DWORD dwFlags = PSH_DEFAULT;
  UINT nStartPage = 0;
  UINT idbmHeader = 0;     // BITMAP resource of the header picture (with PSH_HEADER), 0: none
  UINT idbmWatermark = 0;  // BITMAP resource of the watermark; exterior pages only, not drawn
};

class CPropertySheet : public CQtWnd {
 public:
  explicit CPropertySheet(std::u16string_view caption = {}, CWnd* parent = nullptr,
                          UINT selectPage = 0);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  CPropertyPage* GetPage(int index) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const { return active_; }
  void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
  // Posts PSM_SETWIZBUTTONS to the sheet.
  void SetWizardButtons(DWORD flags);
  // The system menu (revert: back to the default, answering nullptr).
  CMenu* GetSystemMenu(BOOL revert);

  // Runs the sheet modally, owned by the parent window given at construction.
  virtual INT_PTR DoModal();
  // The sheet's initialisation, after its window and buttons exist: activates the start page.
  virtual BOOL OnInitDialog();
  // WM_SYSCOMMAND: SC_CLOSE closes as Cancel does; other commands are ignored.
  virtual void OnSysCommand(UINT nID, LPARAM lParam);

  // True while the active page is busy.
  bool IsBusy() const;
  // A page's busy state has ended (any thread): a close held meanwhile now closes the sheet.
  void OnPageNoLongerBusy();

  PROPSHEETHEADER m_psh;

  // For tests and screenshots: the header band widget and the opened system menu (nullptr when
  // closed).
  QWidget* GetHeaderWidget() const;
  QWidget* GetOpenSystemMenu() const;
  // Opens the system menu at `globalPos`, or at the window's top-left corner.
  void OpenSystemMenu(const QPoint* globalPos = nullptr);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  friend class SheetWidget;
  void BuildWindow();
  void DestroyWindowParts();
  void ApplyWizardButtons(LPARAM flags);
  // Activates the first page from `index` on, in `direction`, that accepts; false when none.
  bool ActivateFrom(int index, int direction);
  BOOL PressButton(WPARAM button);
  void GoNext(int direction);
  void Finish();
  void Cancel();
  // The window's close: as Cancel, or held while the active page is busy.
  void Close();
  void OnHelpButton();
  // Escape: a press of Cancel when Cancel is enabled.
  void OnEscape();
  int IndexOfTemplate(UINT templateId) const;
  void UpdateHeader();
  // The program's own system-menu items as links at the left of the button row, where a desktop
  // user finds them without knowing Alt+Space or the header's right-click.
  void ShowMenuItemLinks();
  // Tab order: the page, the links (the last one given), the buttons from left to right.
  void OrderTabs(QWidget* lastLink);
  // Puts the focus where Return presses the button the page shows as default: on the active
  // page's first control that takes the focus, else on the default button, else on the window,
  // never on a link. Unless the page changed, a control that still takes the focus keeps it.
  void PlaceFocus(bool pageChanged);
  void EndModal(int result);
  CButton* Button(int id) const;

  std::u16string caption_;
  CWnd* parentWnd_;
  std::vector<CPropertyPage*> pages_;
  int active_ = -1;
  CMenu systemMenu_;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  QPixmap headerPicture_;
  QPointer<QDialog> dialog_;
  QPointer<QWidget> header_;
  QPointer<QWidget> pageArea_;
  QPointer<QWidget> openMenu_;
  std::vector<std::unique_ptr<CButton>> buttons_;
  std::atomic<bool> closeHeld_{false};  // a close came while the page was busy
};
