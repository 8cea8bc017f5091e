#include <string>

#include "framework/win32/win32_wnd.h"
#include "pages/text_fit.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

void FitTextHeight(CWnd* control) {
  HWND hwnd = HwndOf(control);
  if (hwnd == nullptr) return;
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  // Only left-aligned, wrapping statics wrap their text.
  if ((style & SS_TYPEMASK) != SS_LEFT) return;
  RECT bounds{};
  GetWindowRect(hwnd, &bounds);
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  HDC context = GetDC(hwnd);
  if (context == nullptr) return;
  HGDIOBJ previous =
      SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, width, 0};
  UINT format = DT_CALCRECT | DT_WORDBREAK | DT_LEFT;
  if ((style & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
  DrawTextW(context, text.c_str(), length, &needed, format);
  SelectObject(context, previous);
  ReleaseDC(hwnd, context);
  if (needed.bottom > height) {
    SetWindowPos(hwnd, nullptr, 0, 0, width, needed.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}
