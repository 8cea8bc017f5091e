/*
 * Holds a host change source only while started and relays its Changed calls to the target window.
 */
#include "framework/ui/device_watch.h"

#include "framework/core/messages.h"
#include "framework/core/wnd.h"

CDeviceChangeWatch::CDeviceChangeWatch() = default;

CDeviceChangeWatch::~CDeviceChangeWatch() {
  Stop();
}

void CDeviceChangeWatch::Start(CWnd* target) {
  Stop();
  source_ = MakeChangeSource(this);
  // A host that cannot watch leaves no target, so the watch stays stopped.
  if (source_) target_ = target;
}

void CDeviceChangeWatch::Stop() {
  source_.reset();
  target_ = nullptr;
}

void CDeviceChangeWatch::Changed() {
  if (target_ != nullptr) target_->SendMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}
