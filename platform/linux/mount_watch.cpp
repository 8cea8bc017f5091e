/*
 * Lets a watcher learn that the mount table changed. Each MountTableWatch opens the mountinfo file
 * and an eventfd, and adds the eventfd to a list shared by the whole process under one mutex.
 * AnnounceMountTableChange adds one to every listed eventfd. TakeChange drains its own counter.
 */
#include "platform/mount_watch.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/drives.h"

namespace platform {
namespace {

std::mutex& WatchesMutex() {
  static std::mutex mutex;
  return mutex;
}

// The announcement descriptors of the live watches.
std::vector<int>& Watches() {
  static std::vector<int> fds;
  return fds;
}

std::string MountTablePath() {
  std::string root = SystemRoot();
  // An empty root gives "/proc/self/mountinfo", and "/sys" gives "/sys/proc/self/mountinfo".
  if (root.empty() || root.back() != '/') root.push_back('/');
  return root + "proc/self/mountinfo";
}

}  // namespace

MountTableWatch::MountTableWatch() {
  mountTableFd_ = open(MountTablePath().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  announcementFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (announcementFd_ >= 0) {
    std::lock_guard lock(WatchesMutex());
    Watches().push_back(announcementFd_);
  }
}

MountTableWatch::~MountTableWatch() {
  if (announcementFd_ >= 0) {
    std::lock_guard lock(WatchesMutex());
    // The descriptor leaves the list under the lock before it is closed, so an announcement never
    // writes to a closed or reused descriptor.
    std::erase(Watches(), announcementFd_);
    close(announcementFd_);
  }
  if (mountTableFd_ >= 0) close(mountTableFd_);
}

void MountTableWatch::TakeChange() {
  std::uint64_t count = 0;
  if (announcementFd_ >= 0) {
    // Reading an eventfd returns the counter and resets it to zero, so several announcements
    // collapse into one. With EFD_NONBLOCK, the read fails at once when nothing is pending.
    [[maybe_unused]] const ssize_t n = read(announcementFd_, &count, sizeof count);
  }
}

void AnnounceMountTableChange() {
  std::lock_guard lock(WatchesMutex());
  for (const int fd : Watches()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
  }
}

}  // namespace platform
