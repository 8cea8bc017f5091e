#pragma once
// CDeviceChangeWatch: while started, sends WM_DEVICECHANGE (DBT_DEVNODES_CHANGED) to its target
// window on the UI thread whenever the system announces that devices or volumes came or went
// (its WM_DEVICECHANGE broadcast to top-level windows, received by a hidden window of the watch).

#include "framework/win32/owners.h"

class CWnd;

class CDeviceChangeWatch {
 public:
  CDeviceChangeWatch() = default;
  ~CDeviceChangeWatch();
  CDeviceChangeWatch(const CDeviceChangeWatch&) = delete;
  CDeviceChangeWatch& operator=(const CDeviceChangeWatch&) = delete;

  // Call on the UI thread; a running watch starts afresh.
  void Start(CWnd* target);
  void Stop();
  bool IsStarted() const { return window_ != nullptr; }

 private:
  friend struct DeviceWatchProcedure;
  CWnd* target_ = nullptr;
  framework::win32::UniqueWindow window_;
};
