#include "framework/win32/owners.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

namespace framework::win32 {

void BitmapDeleter::operator()(HBITMAP bitmap) const {
  DeleteObject(bitmap);
}

void IconDestroyer::operator()(HICON icon) const {
  DestroyIcon(icon);
}

void WindowDestroyer::operator()(HWND window) const {
  DestroyWindow(window);
}

WindowDC::WindowDC(HWND window) : window_(window), context_(GetDC(window)) {}

WindowDC::~WindowDC() {
  if (context_ != nullptr) ReleaseDC(window_, context_);
}

}  // namespace framework::win32
