#pragma once
// Tells when the mount table changes, without polling. The kernel marks /proc/self/mountinfo
// exceptional (POLLPRI) once after every mount or unmount; a watch holds that file open (below
// the system root) and an eventfd that AnnounceMountTableChange makes readable, for changes the
// kernel does not announce: the mount table of a fake system root in tests and the demo.
//
// A caller waits on both descriptors (the first for POLLPRI, the second for POLLIN), then calls
// TakeChange() and reads the table afresh.

namespace platform {

class MountTableWatch {
 public:
  MountTableWatch();
  ~MountTableWatch();
  MountTableWatch(const MountTableWatch&) = delete;
  MountTableWatch& operator=(const MountTableWatch&) = delete;

  // -1 when the file or the eventfd could not be opened (no change is then seen that way).
  int MountTableFd() const { return mountTableFd_; }
  int AnnouncementFd() const { return announcementFd_; }
  // Clears a pending announcement.
  void TakeChange();

 private:
  int mountTableFd_ = -1;
  int announcementFd_ = -1;
};

// Wakes every live watch of the process, as a mount or an unmount would.
void AnnounceMountTableChange();

}  // namespace platform
