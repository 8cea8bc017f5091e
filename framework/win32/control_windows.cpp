#include "framework/win32/control_windows.h"

#include "framework/core/messages.h"
#include "framework/ui/controls.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

void CControlWnd::AttachControl(HWND hwnd) {
  AttachHwnd(hwnd);
  if (hwnd == nullptr) return;
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  // The object takes the state the template gave the control.
  if ((style & WS_VISIBLE) == 0) ShowWindow(SW_HIDE);
  if ((style & WS_DISABLED) != 0) EnableWindow(false);
}

LRESULT CControlWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (GetSafeHwnd() == nullptr || message == WM_ENABLE || message == WM_SHOWWINDOW) {
    return CWin32Wnd::WindowProc(message, wParam, lParam);
  }
  return SendToHwnd(message, wParam, lParam);
}

// Windows users know their drives by letter: the system's list shows no tooltip per entry.
void CComboBox::SetItemTooltip(int, std::u16string_view) {}
