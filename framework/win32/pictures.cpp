#include "framework/win32/pictures.h"

#include <string>

namespace framework::win32 {

int SystemDpi() {
  const WindowDC screen(nullptr);
  return screen.get() != nullptr ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
}

int PictureScale(int dpi) {
  if (dpi >= 192) return 200;
  if (dpi >= 144) return 150;
  return 100;
}

UniqueBitmap LoadScaledBitmap(HINSTANCE module, UINT id) {
  // A DIB section: the form that both Windows and wine paint in a wizard's header.
  auto load = [module](const wchar_t* name) {
    return UniqueBitmap(
        static_cast<HBITMAP>(LoadImageW(module, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  };
  if (const int scale = PictureScale(SystemDpi()); scale != 100) {
    const std::wstring name = L"SCALE" + std::to_wstring(scale) + L"_" + std::to_wstring(id);
    if (UniqueBitmap scaled = load(name.c_str())) return scaled;
  }
  return load(MAKEINTRESOURCEW(id));
}

}  // namespace framework::win32
