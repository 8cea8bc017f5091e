#pragma once
// The window layer's owners of system handles, one per kind: a unique_ptr (or, for a device
// context, a small class) whose release is the kind's own call. The kernel objects' owner,
// UniqueHandle, is platform/win32/handles.h. Included after framework/win32/system.h.

#include <memory>
#include <type_traits>

namespace framework::win32 {

// A GDI object made by the program (a bitmap, a font, a brush): DeleteObject.
struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;

// A window made by the program: DestroyWindow.
struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// The device context of a window (GetDC), given back with ReleaseDC; empty when GetDC failed.
class WindowDC {
 public:
  explicit WindowDC(HWND window) : window_(window), context_(GetDC(window)) {}
  ~WindowDC() {
    if (context_ != nullptr) ReleaseDC(window_, context_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC get() const { return context_; }

 private:
  HWND window_;
  HDC context_;
};

}  // namespace framework::win32
