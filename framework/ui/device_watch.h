#pragma once
// CDeviceChangeWatch: while started, sends WM_DEVICECHANGE (DBT_DEVNODES_CHANGED) to its target
// window on the UI thread whenever drives may have come or gone. What tells of a change is the
// host's: under Qt the mount table's change mark and the desktop's mount announcements
// (platform/mount_watch.h), waited for inside Qt's event loop so that nothing runs between
// changes; on Windows the system's WM_DEVICECHANGE broadcast of arrivals and removals, received
// by a hidden top-level window of the watch.

#include <memory>

class CWnd;

class CDeviceChangeWatch {
 public:
  CDeviceChangeWatch();
  ~CDeviceChangeWatch();
  CDeviceChangeWatch(const CDeviceChangeWatch&) = delete;
  CDeviceChangeWatch& operator=(const CDeviceChangeWatch&) = delete;

  // Watches from now on; a running watch starts afresh. Call on the UI thread.
  void Start(CWnd* target);
  void Stop();
  bool IsStarted() const { return source_ != nullptr; }

 private:
  // The host's source of change announcements (framework/qt or framework/win32 device_watch.cpp),
  // which calls Changed on the UI thread.
  struct ChangeSource;
  struct ChangeSourceDeleter {
    void operator()(ChangeSource* source) const;
  };
  using ChangeSourcePtr = std::unique_ptr<ChangeSource, ChangeSourceDeleter>;
  // Null when the host cannot watch.
  static ChangeSourcePtr MakeChangeSource(CDeviceChangeWatch* watch);
  // Tells the target that drives may have changed.
  void Changed();

  CWnd* target_ = nullptr;
  ChangeSourcePtr source_;
};
