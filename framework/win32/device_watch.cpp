#include "framework/win32/device_watch.h"

#include "framework/core/messages.h"
#include "framework/core/wnd.h"
#include "framework/win32/win32_wnd.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

struct DeviceWatchProcedure {
  static LRESULT CALLBACK Window(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* watch = reinterpret_cast<CDeviceChangeWatch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_DEVICECHANGE && watch != nullptr && watch->target_ != nullptr &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE ||
         wParam == DBT_DEVNODES_CHANGED)) {
      watch->target_->SendMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
      return TRUE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
};

CDeviceChangeWatch::~CDeviceChangeWatch() {
  Stop();
}

void CDeviceChangeWatch::Start(CWnd* target) {
  Stop();
  static const ATOM windowClass = [] {
    WNDCLASSW description{};
    description.lpfnWndProc = DeviceWatchProcedure::Window;
    description.hInstance = framework::win32::ModuleHandle();
    description.lpszClassName = L"PelmoUpgraderDeviceWatch";
    return RegisterClassW(&description);
  }();
  if (windowClass == 0) return;
  // A top-level window (never shown): the broadcast reaches no message-only window.
  window_.reset(CreateWindowExW(0, MAKEINTATOM(windowClass), L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, framework::win32::ModuleHandle(), nullptr));
  if (!window_) return;
  target_ = target;
  SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void CDeviceChangeWatch::Stop() {
  window_.reset();
  target_ = nullptr;
}
