#pragma once
// The controls of dialog templates as the system's own control windows: the host part of the
// controls of framework/ui/controls.h. The system makes them from the dialog resource; the dialog
// or page that holds them gives each its object (DDX_Control binds a member object). Every
// message an object receives, from any thread, is handed to its control window on the UI thread,
// so the member functions are the thin wrappers over the system's messages that they look like.

#include <string>
#include <string_view>

#include "framework/win32/win32_wnd.h"

class CControlWnd : public CWin32Wnd {
 public:
  CControlWnd() = default;
  CControlWnd(CWnd* parent, int id) : CWin32Wnd(parent, id) {}

  // Takes the control window `hwnd` (nullptr: lets it go), with its enabled and shown state.
  void AttachControl(HWND hwnd);

 protected:
  // Every message goes to the control window.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// The system's own control windows answer every message, so the controls of
// framework/ui/controls.h need no part of their own here.
namespace framework::host {
using StaticWindow = CControlWnd;
using ButtonWindow = CControlWnd;
using ComboBoxWindow = CControlWnd;
using ProgressWindow = CControlWnd;
}  // namespace framework::host
