// The Qt part of CDeviceChangeWatch (framework/ui/device_watch.h): the mount table's watch, its
// two descriptors waited for by socket notifiers of Qt's event loop.

#include "framework/ui/device_watch.h"

#include <QSocketNotifier>
#include <memory>

#include "platform/mount_watch.h"

struct CDeviceChangeWatch::ChangeSource {
  platform::MountTableWatch watch;
  std::unique_ptr<QSocketNotifier> tableNotifier;
  std::unique_ptr<QSocketNotifier> announcementNotifier;
};

void CDeviceChangeWatch::ChangeSourceDeleter::operator()(ChangeSource* source) const {
  delete source;
}

CDeviceChangeWatch::ChangeSourcePtr CDeviceChangeWatch::MakeChangeSource(
    CDeviceChangeWatch* watch) {
  ChangeSourcePtr source(new ChangeSource);
  ChangeSource* const self = source.get();
  const auto changed = [watch, self] {
    self->watch.TakeChange();
    watch->Changed();
  };
  if (self->watch.MountTableFd() >= 0) {
    // The kernel's change mark is POLLPRI, which Qt waits for as an exception.
    self->tableNotifier =
        std::make_unique<QSocketNotifier>(self->watch.MountTableFd(), QSocketNotifier::Exception);
    QObject::connect(self->tableNotifier.get(), &QSocketNotifier::activated, changed);
  }
  if (self->watch.AnnouncementFd() >= 0) {
    self->announcementNotifier =
        std::make_unique<QSocketNotifier>(self->watch.AnnouncementFd(), QSocketNotifier::Read);
    QObject::connect(self->announcementNotifier.get(), &QSocketNotifier::activated, changed);
  }
  return source;
}
