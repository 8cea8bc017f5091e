// The Windows part of CDeviceChangeWatch (framework/ui/device_watch.h): a hidden top-level window
// that receives the system's WM_DEVICECHANGE broadcast.

#include "framework/ui/device_watch.h"

#include "framework/win32/owners.h"
#include "framework/win32/win32_wnd.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

struct CDeviceChangeWatch::ChangeSource {
  framework::win32::UniqueWindow window;

  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* watch = reinterpret_cast<CDeviceChangeWatch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_DEVICECHANGE && watch != nullptr &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE ||
         wParam == DBT_DEVNODES_CHANGED)) {
      watch->Changed();
      return TRUE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
};

void CDeviceChangeWatch::ChangeSourceDeleter::operator()(ChangeSource* source) const {
  delete source;
}

CDeviceChangeWatch::ChangeSourcePtr CDeviceChangeWatch::MakeChangeSource(
    CDeviceChangeWatch* watch) {
  static const ATOM windowClass = [] {
    WNDCLASSW description{};
    description.lpfnWndProc = ChangeSource::Procedure;
    description.hInstance = framework::win32::ModuleHandle();
    description.lpszClassName = L"PelmoUpgraderDeviceWatch";
    return RegisterClassW(&description);
  }();
  if (windowClass == 0) return nullptr;
  ChangeSourcePtr source(new ChangeSource);
  // A top-level window (never shown): the broadcast reaches no message-only window.
  source->window.reset(CreateWindowExW(0, MAKEINTATOM(windowClass), L"", WS_POPUP, 0, 0, 0, 0,
                                       nullptr, nullptr, framework::win32::ModuleHandle(),
                                       nullptr));
  if (!source->window) return nullptr;
  SetWindowLongPtrW(source->window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(watch));
  return source;
}
