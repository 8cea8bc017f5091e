// libaccept-mode-changes.so: preloaded into wine by tests/windows/card_lies_wine.sh. fusefat
// cannot change a file's mode (ENOSYS), and wine turns every attribute change of a file into a
// mode change, so the Windows program fails on a fusefat drive where a Windows FAT driver
// succeeds. Answered like exfat-fuse does (accepted, ignored), a mode change that the file system
// does not implement leaves the program's own writes and reads as they are.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int Accepted(int result) {
  if (result != 0 && errno == ENOSYS) return 0;
  return result;
}

}  // namespace

extern "C" {

int fchmod(int fd, mode_t mode) {
  static const auto next = Next<int (*)(int, mode_t)>("fchmod");
  return Accepted(next(fd, mode));
}

int chmod(const char* path, mode_t mode) {
  static const auto next = Next<int (*)(const char*, mode_t)>("chmod");
  return Accepted(next(path, mode));
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  static const auto next = Next<int (*)(int, const char*, mode_t, int)>("fchmodat");
  return Accepted(next(dirfd, path, mode, flags));
}

}  // extern "C"
