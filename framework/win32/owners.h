#pragma once
// The window layer's owners of system handles, one per kind: a unique_ptr (or, for a device
// context, a small class) whose release is the kind's own call. The kernel objects' owner,
// UniqueHandle, is platform/win32/handles.h. The releases are defined in owners.cpp, so that any
// header may hold an owner without the system's headers.

#include <memory>

struct HWND__;
struct HDC__;
struct HICON__;
struct HBITMAP__;

namespace framework::win32 {

// A bitmap made by the program: DeleteObject.
struct BitmapDeleter {
  void operator()(HBITMAP__* bitmap) const;
};
using UniqueBitmap = std::unique_ptr<HBITMAP__, BitmapDeleter>;

// An icon made by the program (not a shared one): DestroyIcon.
struct IconDestroyer {
  void operator()(HICON__* icon) const;
};
using UniqueIcon = std::unique_ptr<HICON__, IconDestroyer>;

// A window made by the program: DestroyWindow.
struct WindowDestroyer {
  void operator()(HWND__* window) const;
};
using UniqueWindow = std::unique_ptr<HWND__, WindowDestroyer>;

// The device context of a window (GetDC; the screen's for nullptr), given back with ReleaseDC;
// empty when GetDC failed.
class WindowDC {
 public:
  explicit WindowDC(HWND__* window);
  ~WindowDC();
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC__* get() const { return context_; }

 private:
  HWND__* window_;
  HDC__* context_;
};

}  // namespace framework::win32
