#pragma once
// CDeviceChangeWatch: while started, sends WM_DEVICECHANGE (DBT_DEVNODES_CHANGED) to its target
// window on the UI thread whenever the mount table changes (platform/mount_watch.h). The wait is
// part of Qt's event loop: nothing runs between changes.

#include <QPointer>
#include <memory>

class CWnd;
class QSocketNotifier;

namespace platform {
class MountTableWatch;
}

class CDeviceChangeWatch {
 public:
  CDeviceChangeWatch();
  ~CDeviceChangeWatch();
  CDeviceChangeWatch(const CDeviceChangeWatch&) = delete;
  CDeviceChangeWatch& operator=(const CDeviceChangeWatch&) = delete;

  // Watches the mount table under the current system root from now on; a running watch starts
  // afresh. Call on the UI thread.
  void Start(CWnd* target);
  void Stop();
  bool IsStarted() const { return watch_ != nullptr; }

 private:
  void Changed();

  CWnd* target_ = nullptr;
  std::unique_ptr<platform::MountTableWatch> watch_;
  std::unique_ptr<QSocketNotifier> tableNotifier_;
  std::unique_ptr<QSocketNotifier> announcementNotifier_;
};
