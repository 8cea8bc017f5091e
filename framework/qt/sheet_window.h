#pragma once
// The Qt part of CPropertySheet (framework/ui/property_sheet.h): the framework draws the sheet
// itself and plays the system sheet's part. It makes the window with its header band, page area
// and buttons (laid out in dialog units of the dialog font), makes each page's window the first
// time the page is about to be shown, answers PSM_SETWIZBUTTONS and PSM_PRESSBUTTON, keeps the
// sheet's own system menu and puts the focus where Return acts.

#include <QPixmap>
#include <QPointer>
#include <memory>
#include <vector>

#include "framework/qt/qt_wnd.h"
#include "framework/qt/sheet_widgets.h"
#include "framework/ui/controls.h"
#include "framework/ui/menu.h"

class CPropertySheet;
class QDialog;
class QPoint;
class QWidget;

namespace framework::host {

class SheetWindow : public CQtWnd, private framework::qt::sheet::SheetEvents {
 public:
  // For tests and screenshots: the header band widget and the opened system menu (nullptr when
  // closed).
  QWidget* GetHeaderWidget() const { return header_.data(); }
  QWidget* GetOpenSystemMenu() const { return openMenu_.data(); }
  // Opens the system menu at `globalPos`, or at the window's top-left corner.
  void OpenSystemMenu(const QPoint* globalPos = nullptr) override;

 protected:
  SheetWindow();
  ~SheetWindow() override;

  // Runs the sheet modally (CPropertySheet::DoModal).
  INT_PTR RunModal();
  int ActiveIndex() const { return active_; }
  // The sheet's own system menu (CPropertySheet::GetSystemMenu).
  CMenu* SystemMenu(BOOL revert);
  // A system command that no busy page holds: SC_CLOSE closes as Cancel does, the rest is
  // ignored.
  void SystemCommand(UINT nID, LPARAM lParam);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CPropertySheet& Sheet();
  const CPropertySheet& Sheet() const;

  void OnEscape() override;
  void OnHelpKey() override { OnHelpButton(); }
  void OnWindowClose() override;

  void BuildWindow();
  void DestroyWindowParts();
  void ApplyWizardButtons(LPARAM flags);
  // Activates the first page from `index` on, in `direction`, that accepts; false when none.
  bool ActivateFrom(int index, int direction);
  BOOL PressButton(WPARAM button);
  void GoNext(int direction);
  void Finish();
  void Cancel();
  void OnHelpButton();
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
  // What a screen reader says of a new page, the header title and the page's texts, as the
  // accessible description of `focusTarget`, the widget that is given the focus on the page:
  // it is read with the focus, which arrives after it. The widget described before is no more.
  void DescribePage(QWidget* focusTarget);
  void EndModal(int result);
  CButton* Button(int id) const;

  int active_ = -1;
  // The button that Return presses where the focus is on no push button: Next or Finish.
  int defaultId_ = 0;
  // A page change has happened; its focus is not placed yet.
  bool focusPending_ = false;
  QPointer<QWidget> described_;
  CMenu systemMenu_;
  QPixmap headerPicture_;
  QPointer<QDialog> dialog_;
  QPointer<QWidget> header_;
  QPointer<QWidget> pageArea_;
  QPointer<QWidget> openMenu_;
  std::vector<std::unique_ptr<CButton>> buttons_;
};

}  // namespace framework::host
