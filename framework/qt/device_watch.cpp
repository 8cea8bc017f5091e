#include "framework/qt/device_watch.h"

#include <QSocketNotifier>

#include "framework/core/messages.h"
#include "framework/core/wnd.h"
#include "platform/mount_watch.h"

CDeviceChangeWatch::CDeviceChangeWatch() = default;

CDeviceChangeWatch::~CDeviceChangeWatch() {
  Stop();
}

void CDeviceChangeWatch::Start(CWnd* target) {
  Stop();
  target_ = target;
  watch_ = std::make_unique<platform::MountTableWatch>();
  if (watch_->MountTableFd() >= 0) {
    // The kernel's change mark is POLLPRI, which Qt waits for as an exception.
    tableNotifier_ =
        std::make_unique<QSocketNotifier>(watch_->MountTableFd(), QSocketNotifier::Exception);
    QObject::connect(tableNotifier_.get(), &QSocketNotifier::activated, [this] { Changed(); });
  }
  if (watch_->AnnouncementFd() >= 0) {
    announcementNotifier_ =
        std::make_unique<QSocketNotifier>(watch_->AnnouncementFd(), QSocketNotifier::Read);
    QObject::connect(announcementNotifier_.get(), &QSocketNotifier::activated,
                     [this] { Changed(); });
  }
}

void CDeviceChangeWatch::Stop() {
  tableNotifier_.reset();
  announcementNotifier_.reset();
  watch_.reset();
  target_ = nullptr;
}

void CDeviceChangeWatch::Changed() {
  if (!watch_ || target_ == nullptr) return;
  watch_->TakeChange();
  target_->SendMessage(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}
