/*
 * Tests MountTableWatch, which offers two descriptors: the mount table, polled for POLLPRI, and
 * announcements from AnnounceMountTableChange, polled for POLLIN. The first test points the system
 * root at a temporary folder whose proc/self/mountinfo is an empty regular file, so the table
 * descriptor never wakes. The second forks a child that takes a mount namespace of its own and
 * mounts tmpfs, which must wake a watch of the real table.
 */
#include "platform/mount_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/drives.h"
#include "support/temp_folder.h"

namespace {

// What a wait of up to `milliseconds` on both descriptors of the watch saw.
struct Woken {
  bool table = false;
  bool announcement = false;
};

// Polls both descriptors for up to `milliseconds`, where zero only looks. A timeout or an error
// leaves both flags false.
Woken Wait(const platform::MountTableWatch& watch, int milliseconds) {
  pollfd fds[2] = {{watch.MountTableFd(), POLLPRI, 0}, {watch.AnnouncementFd(), POLLIN, 0}};
  Woken woken;
  if (poll(fds, 2, milliseconds) > 0) {
    woken.table = (fds[0].revents & POLLPRI) != 0;
    woken.announcement = (fds[1].revents & POLLIN) != 0;
  }
  return woken;
}

TEST(MountTableWatch, AnnouncementWakesEveryWatchOnceAndAFakeTableNever) {
  testsupport::TempFolder root("pelmo-watch");
  std::filesystem::create_directories(root.path() / "proc/self");
  { std::ofstream(root.path() / "proc/self/mountinfo") << ""; }
  platform::SetSystemRoot(root.path().string());
  platform::MountTableWatch first;
  platform::MountTableWatch second;
  // Both watches are made while the root points at the folder, and it is set back to / before any
  // check.
  platform::SetSystemRoot("/");
  ASSERT_GE(first.MountTableFd(), 0);
  ASSERT_GE(first.AnnouncementFd(), 0);
  // A regular file never reports a change: nothing wakes the wait.
  EXPECT_FALSE(Wait(first, 50).table);
  EXPECT_FALSE(Wait(first, 0).announcement);

  // One announcement wakes each of the two watches. TakeChange consumes it, so a second look right
  // away sees nothing.
  platform::AnnounceMountTableChange();
  for (platform::MountTableWatch* watch : {&first, &second}) {
    const Woken woken = Wait(*watch, 5000);
    EXPECT_TRUE(woken.announcement);
    EXPECT_FALSE(woken.table);
    watch->TakeChange();
    EXPECT_FALSE(Wait(*watch, 0).announcement);
  }
}

// In a mount namespace of its own (root only), a real mount wakes a watch of /proc/self/mountinfo.
TEST(MountTableWatch, RealMountWakesTheWatch) {
  testsupport::TempFolder folder("pelmo-watch-mount");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // In the child, a step that fails for lack of privilege exits with 77, which the parent reports
  // as a skip. _exit skips the atexit handlers the child copied from the parent.
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(77);
    platform::MountTableWatch watch;
    if (Wait(watch, 0).table) _exit(2);  // nothing changed yet
    if (mount("tmpfs", folder.path().c_str(), "tmpfs", 0, nullptr) != 0) _exit(77);
    const bool woken = Wait(watch, 5000).table;
    umount(folder.path().c_str());
    _exit(woken ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: woken without a change; 1: not woken by the mount";
}

}  // namespace
