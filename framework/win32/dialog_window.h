#pragma once
// The Windows part of CDialog (framework/ui/dialog.h): the system makes the dialog from its
// DIALOG resource (DialogBoxParamW, or the property sheet for a page) and the dialog procedures
// (dialog_procedures.h) hand its messages to the object; when the system has made the window,
// every control in it gets an object.

#include <memory>
#include <vector>

#include "framework/win32/control_windows.h"
#include "framework/win32/win32_wnd.h"

namespace framework::win32 {
struct DialogProcedures;
}

namespace framework::host {

class DialogWindow : public CWin32Wnd {
 protected:
  // The system loads the template when it makes the window.
  explicit DialogWindow(UINT templateId);
  ~DialogWindow() override;

  // The dialog's command handler (CDialog::OnCommand).
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam) = 0;

  // Takes `hwnd`, made by the system from the template, and gives each of its controls an object.
  void AttachDialog(HWND hwnd);
  // The system window is gone: the objects let their windows go.
  void DetachDialog();
  // Makes `control` the object of the dialog's control `id` (CDialog::BindControl).
  bool BindSystemControl(int id, CWnd& control);

 private:
  friend struct framework::win32::DialogProcedures;
  struct Slot {
    int id;
    HWND hwnd;
    CControlWnd* control;                  // the object for this control
    std::unique_ptr<CControlWnd> ownCopy;  // set while no member has taken the control
  };

  std::vector<Slot> slots_;
};

}  // namespace framework::host
