#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/drive_table.h"
#include "platform/linux/open_in_folder.h"
#include "platform/text.h"

namespace platform {
namespace {

// Whether the new descriptor `fd` lies on the mount of the folder `dir`: the kernel's mount ID
// `mountId` of that folder, or, where the kernel tells none (0), the folder's device.
bool OnFoldersMount(int fd, int dir, std::uint64_t mountId) {
  if (mountId != 0) {
    struct statx stx {};
    return statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) == 0 &&
           (stx.stx_mask & STATX_MNT_ID) != 0 && stx.stx_mnt_id == mountId;
  }
  struct stat opened {};
  struct stat folder {};
  return fstat(fd, &opened) == 0 && fstat(dir, &folder) == 0 && opened.st_dev == folder.st_dev;
}

// The kernel's mount ID of an open folder; 0 where the kernel does not tell.
std::uint64_t MountIdOf(int fd) {
  struct statx stx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0 || (stx.stx_mask & STATX_MNT_ID) == 0) {
    return 0;
  }
  return stx.stx_mnt_id;
}

// `path` below `dir` one name at a time, no link followed, each new descriptor checked to lie on
// the folder's mount: for kernels without openat2. A mount point on the way answers EXDEV.
int OpenNameByName(int dir, std::uint64_t mountId, const std::string& path, int flags,
                   mode_t mode) {
  int current = dir;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    std::string name = path.substr(start, last ? std::string::npos : slash - start);
    if (name.empty()) name = ".";
    if (name == "..") {
      if (current != dir) close(current);
      errno = EXDEV;
      return -1;
    }
    const int fd =
        last ? openat(current, name.c_str(), flags | O_NOFOLLOW, mode)
             : openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (current != dir) close(current);
    if (fd < 0) {
      errno = error;
      return -1;
    }
    if (!OnFoldersMount(fd, dir, mountId)) {
      close(fd);
      errno = EXDEV;
      return -1;
    }
    if (last) return fd;
    current = fd;
    start = slash + 1;
  }
}

// The cause of a failed open inside a folder; a mount point crossed is said as such.
SystemError OpenFailure() {
  if (errno == EXDEV) return RefusedBecause("another volume is mounted there, beyond the card");
  return LastSystemError();
}

// A path on a drive of removable media, which the path services never change (files.h).
bool RefusedForChange(std::u16string_view path, SystemError* cause) {
  const char letter = path.size() >= 2 && path[1] == u':' ? UpperLetter(path[0]) : 0;
  if (letter == 0) return false;
  const auto entry = DriveTable::Instance().Find(letter);
  if (!entry || !entry->removable) return false;
  Fail(cause, RefusedBecause(std::string("drive ") + letter +
                             ": holds removable media, changed only through the card held"));
  return true;
}

// Where a system path leads on the host: a folder and a name in it. A path on a drive is mapped
// through the drive table, which leads nowhere once the drive's mount point no longer shows the
// volume the letter was bound to.
class Location {
 public:
  static std::optional<Location> Of(std::u16string_view path, SystemError* cause = nullptr) {
    auto host = MapPath(path);
    if (!host) {
      // A drive letter that names no drive, or no longer its volume, leads nowhere.
      Fail(cause, SystemErrorOf(ENOENT));
      return std::nullopt;
    }
    Location at;
    at.name_ = std::move(*host);
    return at;
  }

  int dir() const { return AT_FDCWD; }
  const char* name() const { return name_.c_str(); }

  int Open(int flags, mode_t mode = 0) const {
    return openat(AT_FDCWD, name_.c_str(), flags, mode);
  }

  // The entry's status; a final symbolic link is followed only when asked.
  bool Stat(struct stat* st, bool followLink) const {
    return fstatat(AT_FDCWD, name_.c_str(), st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  }

 private:
  std::string name_;
};

bool IsReadOnlyMode(mode_t mode) {
  return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::atomic<ModeChangeFunction> modeChange{nullptr};
std::mutex freeSpaceMutex;
std::optional<std::uint64_t> freeSpaceForTesting;

// Changes the mode of an open file. A file system that keeps no modes (a FUSE FAT mount answers
// ENOSYS) or will not let this user change them (EPERM on a card mounted for another owner)
// still holds the data: that is not a failure of the file.
bool ChangeMode(int fd, mode_t mode) {
  const ModeChangeFunction change = modeChange.load();
  const int result = change != nullptr ? change(fd, mode) : fchmod(fd, mode);
  if (result == 0) return true;
  return errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP;
}

// Flags of an open for reading that never waits on a FIFO; the descriptor is made blocking again
// afterwards (MakeBlocking).
constexpr int kReadWithoutWaiting = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool MakeBlocking(int fd, SystemError* cause) {
  const int flags = fcntl(fd, F_GETFL);
  return (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) ||
         Fail(cause, LastSystemError());
}

// Why an entry that is there is not the regular file asked for.
SystemError NotRegular(mode_t mode) {
  if (S_ISDIR(mode)) return SystemErrorOf(EISDIR);
  if (S_ISFIFO(mode)) return RefusedBecause("a FIFO, not a regular file");
  if (S_ISSOCK(mode)) return RefusedBecause("a socket, not a regular file");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return RefusedBecause("a device, not a regular file");
  if (S_ISLNK(mode)) return RefusedBecause("a symbolic link, not a regular file");
  return RefusedBecause("not a regular file");
}

// The checks after an open for reading: a file, blocking, regular when asked, locked when
// exclusive. Answers the descriptor, or -1 with it closed; `canSeek` tells whether it seeks.
int CheckOpenedForReading(int fd, ShareMode share, bool regularOnly, bool* canSeek,
                          SystemError* cause) {
  struct stat st {};
  bool opened = MakeBlocking(fd, cause) && (fstat(fd, &st) == 0 || Fail(cause, LastSystemError()));
  if (opened && (S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode)))) {
    opened = Fail(cause, NotRegular(st.st_mode));
  }
  if (opened && share == ShareMode::Exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    opened = Fail(cause, LastSystemError());
  }
  if (!opened) {
    close(fd);
    return -1;
  }
  *canSeek = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  return fd;
}

}  // namespace

// The one way anything inside an open folder is opened: `path` (a name, or names joined by '/')
// below the folder `dir`, whose mount is `mountId`, never leaving the folder and never leaving
// its mount: no "..", no symbolic link leading out, no mount point crossed (openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_XDEV). A kernel without openat2 walks the path name by name and
// checks the mount of each new descriptor instead. A mount point on the way answers EXDEV.
int OpenInFolder(int dir, std::uint64_t mountId, const std::string& path, int flags, mode_t mode) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#endif
  return OpenNameByName(dir, mountId, path, flags, mode);
}

File File::OpenForReading(std::u16string_view path, ShareMode share, bool regularOnly,
                          SystemError* cause) {
  const auto at = Location::Of(path, cause);
  if (!at) return {};
  int fd = at->Open(kReadWithoutWaiting | (regularOnly ? O_NOFOLLOW : 0));
  if (fd < 0) {
    Fail(cause, LastSystemError());
    // O_NOFOLLOW answers ELOOP for a link: say what is there instead.
    struct stat st {};
    if (regularOnly && cause != nullptr && cause->code == ELOOP &&
        fstatat(at->dir(), at->name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *cause = NotRegular(st.st_mode);
    }
    return {};
  }
  bool canSeek = false;
  fd = CheckOpenedForReading(fd, share, regularOnly, &canSeek, cause);
  return fd < 0 ? File() : File(fd, canSeek);
}

File File::OpenRead(std::u16string_view path, ShareMode share, SystemError* cause) {
  return OpenForReading(path, share, false, cause);
}

File File::OpenRegular(std::u16string_view path, ShareMode share, SystemError* cause) {
  return OpenForReading(path, share, true, cause);
}

bool File::Read(void* buffer, std::size_t size, std::size_t* got, SystemError* cause) {
  *got = 0;
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(EBADF));
  auto* out = static_cast<char*>(buffer);
  while (*got < size) {
    const ssize_t n = ::read(handle_.Get(), out + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(cause, LastSystemError());
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

bool File::ReadAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (!handle_.IsOpen() || !canSeek_ || offset < 0) return false;
  auto* out = static_cast<char*>(buffer);
  while (*got < size) {
    const ssize_t n = ::pread(handle_.Get(), out + *got, size - *got,
                              static_cast<off_t>(offset) + static_cast<off_t>(*got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

bool File::Write(const void* buffer, std::size_t size, SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(EBADF));
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(handle_.Get(), in + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(cause, LastSystemError());
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool File::Seek(std::int64_t offset, SeekOrigin origin) {
  if (!handle_.IsOpen() || !canSeek_) return false;
  const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  return lseek(handle_.Get(), static_cast<off_t>(offset), whence) >= 0;
}

std::int64_t File::Position() const {
  if (!handle_.IsOpen()) return -1;
  return lseek(handle_.Get(), 0, SEEK_CUR);
}

std::int64_t File::Size() const {
  struct stat st {};
  if (!handle_.IsOpen() || fstat(handle_.Get(), &st) != 0) return -1;
  return st.st_size;
}

bool File::SetTimes(const FileTime* /*creation*/, const FileTime* access, const FileTime* write,
                    SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(EBADF));
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = times[1].tv_sec = 0;
  if (access != nullptr) times[0] = FileTimeToTimespec(*access);
  if (write != nullptr) times[1] = FileTimeToTimespec(*write);
  return futimens(handle_.Get(), times) == 0 || Fail(cause, LastSystemError());
}

bool File::Flush(SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(EBADF));
  return fsync(handle_.Get()) == 0 || Fail(cause, LastSystemError());
}

void File::Close() {
  handle_.Reset();
}

namespace {

std::uint32_t AttributesOfMode(mode_t mode) {
  std::uint32_t attributes = 0;
  if (S_ISDIR(mode)) attributes |= kAttrDirectory;
  if (IsReadOnlyMode(mode)) attributes |= kAttrReadOnly;
  if (!S_ISDIR(mode)) attributes |= kAttrArchive;
  return attributes;
}

}  // namespace

std::uint32_t GetFileAttributes(std::u16string_view path) {
  const auto at = Location::Of(path);
  struct stat st {};
  if (!at || !at->Stat(&st, true)) return kInvalidAttributes;
  return AttributesOfMode(st.st_mode);
}

bool PathExists(std::u16string_view path) {
  return GetFileAttributes(path) != kInvalidAttributes;
}

bool CreateDirectory(std::u16string_view path, SystemError* cause) {
  // A volume's root is never made: it is there or the drive is not.
  if (IsDriveRoot(path)) return Fail(cause, SystemErrorOf(EEXIST));
  if (RefusedForChange(path, cause)) return false;
  const auto at = Location::Of(path, cause);
  if (!at) return false;
  return mkdirat(at->dir(), at->name(), 0777) == 0 || Fail(cause, LastSystemError());
}

bool FlushDirectory(std::u16string_view path) {
  const auto at = Location::Of(path);
  if (!at) return false;
  const int fd = at->Open(O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool FlushVolume(std::u16string_view path, SystemError* cause) {
  const auto at = Location::Of(path, cause);
  if (!at) return false;
  const int fd = at->Open(O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(cause, LastSystemError());
  const bool ok = syncfs(fd) == 0 || Fail(cause, LastSystemError());
  close(fd);
  return ok;
}

Folder Folder::Open(std::u16string_view path, SystemError* cause) {
  if (RefusedForChange(path, cause)) return {};
  const auto at = Location::Of(path, cause);
  if (!at) return {};
  Folder folder(at->Open(O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!folder.IsOpen()) {
    Fail(cause, LastSystemError());
    return folder;
  }
  folder.mountId_ = MountIdOf(folder.handle_.Get());
  return folder;
}

Folder Folder::Duplicate(SystemError* cause) const {
  if (!handle_.IsOpen()) {
    Fail(cause, SystemErrorOf(EBADF));
    return {};
  }
  Folder copy(fcntl(handle_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.IsOpen()) Fail(cause, LastSystemError());
  copy.mountId_ = mountId_;
  return copy;
}

namespace {

constexpr int kChildFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// One name inside a folder, as the host spells it; nothing for "", "..", or a name with a
// separator, which would reach out of the folder.
std::optional<std::string> ChildName(std::u16string_view name) {
  if (name.empty() || name == u".." || name.find_first_of(u"\\/") != std::u16string_view::npos) {
    return std::nullopt;
  }
  return Utf16ToUtf8(name);
}

// Why a call on a folder fails before it reaches the system.
SystemError NoFolderOrName(bool folderOpen) {
  return folderOpen ? SystemErrorOf(EINVAL) : SystemErrorOf(EBADF);
}

}  // namespace

Folder Folder::OpenChild(std::u16string_view name, SystemError* cause) const {
  const auto host = ChildName(name);
  if (!handle_.IsOpen() || !host) {
    Fail(cause, NoFolderOrName(handle_.IsOpen()));
    return {};
  }
  Folder child(OpenInFolder(handle_.Get(), mountId_, *host, kChildFolderFlags));
  if (!child.IsOpen()) Fail(cause, OpenFailure());
  child.mountId_ = mountId_;
  return child;
}

File Folder::OpenRegularFile(std::u16string_view name, ShareMode share, SystemError* cause) const {
  const auto host = ChildName(name);
  if (!handle_.IsOpen() || !host) {
    Fail(cause, NoFolderOrName(handle_.IsOpen()));
    return {};
  }
  int fd = OpenInFolder(handle_.Get(), mountId_, *host, kReadWithoutWaiting | O_NOFOLLOW);
  if (fd < 0) {
    Fail(cause, OpenFailure());
    // O_NOFOLLOW answers ELOOP for a link: say what is there instead.
    struct stat st {};
    if (cause != nullptr && cause->code == ELOOP &&
        fstatat(handle_.Get(), host->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *cause = NotRegular(st.st_mode);
    }
    return {};
  }
  bool canSeek = false;
  fd = CheckOpenedForReading(fd, share, true, &canSeek, cause);
  return fd < 0 ? File() : File(fd, canSeek);
}

namespace {

// A relative path below a folder in the host's spelling ('/' between names); nothing when a name
// in it is "..", which would climb out.
std::optional<std::string> RelativeBelow(std::u16string_view relative) {
  std::string host = Utf16ToUtf8(relative);
  std::replace(host.begin(), host.end(), '\\', '/');
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (host.empty()) return ".";
  for (std::size_t start = 0; start <= host.size();) {
    std::size_t end = host.find('/', start);
    if (end == std::string::npos) end = host.size();
    if (host.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  return host;
}

}  // namespace

std::uint32_t Folder::AttributesBelow(std::u16string_view relative) const {
  const auto host = RelativeBelow(relative);
  if (!handle_.IsOpen() || !host) return kInvalidAttributes;
  const int fd = OpenInFolder(handle_.Get(), mountId_, *host, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return kInvalidAttributes;
  struct stat st {};
  const bool known = fstat(fd, &st) == 0;
  close(fd);
  return known ? AttributesOfMode(st.st_mode) : kInvalidAttributes;
}

std::optional<std::uint64_t> Folder::RegularFileSizeBelow(std::u16string_view relative) const {
  const auto host = RelativeBelow(relative);
  if (!handle_.IsOpen() || !host) return std::nullopt;
  const int fd = OpenInFolder(handle_.Get(), mountId_, *host, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool Folder::DeleteFile(std::u16string_view name, SystemError* cause) const {
  const auto host = ChildName(name);
  if (!handle_.IsOpen() || !host) return Fail(cause, NoFolderOrName(handle_.IsOpen()));
  return unlinkat(handle_.Get(), host->c_str(), 0) == 0 || Fail(cause, LastSystemError());
}

bool Folder::RemoveFolder(std::u16string_view name, SystemError* cause) const {
  const auto host = ChildName(name);
  if (!handle_.IsOpen() || !host) return Fail(cause, NoFolderOrName(handle_.IsOpen()));
  return unlinkat(handle_.Get(), host->c_str(), AT_REMOVEDIR) == 0 ||
         Fail(cause, LastSystemError());
}

namespace {

// The process that made a temporary file named ".pelmo-<pid>-<n>.tmp"; nothing for other names.
std::optional<long long> LeftoverOwner(std::string_view name) {
  constexpr std::string_view kPrefix = ".pelmo-";
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  const auto digits = [](std::string_view part) {
    return part.size() <= 18 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
  return std::stoll(std::string(name.substr(0, dash)));
}

bool ProcessRuns(long long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  // EPERM: it runs, as another user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int Folder::RemoveLeftoverReplacements() const {
  if (!handle_.IsOpen()) return 0;
  // A descriptor of its own for the listing, so that this folder's stays as it is. The names are
  // read with getdents64 itself: readdir's stream would add an fstat and two fcntl calls, and
  // this runs once for every folder an extraction writes into.
  const int listed = openat(handle_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  alignas(dirent64) char buffer[8192];
  int removed = 0;
  for (;;) {
    const ssize_t got = getdents64(listed, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const auto owner = LeftoverOwner(entry->d_name);
      if (!owner || *owner == getpid() || ProcessRuns(*owner)) continue;
      struct stat st {};
      if (fstatat(handle_.Get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode))
        continue;
      if (unlinkat(handle_.Get(), entry->d_name, 0) == 0) ++removed;
    }
  }
  close(listed);
  return removed;
}

Folder Folder::MakeChild(std::u16string_view name, SystemError* cause) const {
  const auto child = ChildName(name);
  if (!handle_.IsOpen() || !child) {
    Fail(cause, NoFolderOrName(handle_.IsOpen()));
    return {};
  }
  const std::string& host = *child;
  constexpr int kFlags = kChildFolderFlags;
  Folder made(OpenInFolder(handle_.Get(), mountId_, host, kFlags));
  made.mountId_ = mountId_;
  if (made.IsOpen()) return made;
  // A mount point is no folder of this volume's: never entered, never replaced.
  if (errno == EXDEV) {
    Fail(cause, OpenFailure());
    return {};
  }
  struct stat st {};
  if (fstatat(handle_.Get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A link is never followed out of the folder: it makes way for a folder of its own.
    if (!S_ISLNK(st.st_mode)) {
      Fail(cause, SystemErrorOf(ENOTDIR));
      return {};
    }
    if (unlinkat(handle_.Get(), host.c_str(), 0) != 0) {
      Fail(cause, LastSystemError());
      return {};
    }
  } else if (errno != ENOENT) {
    Fail(cause, LastSystemError());
    return {};
  }
  if (mkdirat(handle_.Get(), host.c_str(), 0777) != 0 && errno != EEXIST) {
    Fail(cause, LastSystemError());
    return {};
  }
  made.handle_.Reset(OpenInFolder(handle_.Get(), mountId_, host, kFlags));
  if (!made.IsOpen()) Fail(cause, OpenFailure());
  return made;
}

ReplacementFile ReplacementFile::Make(const Folder& folder, std::u16string_view name,
                                      bool ownNameFirst, SystemError* cause) {
  static std::atomic<unsigned> counter{0};
  ReplacementFile replacement;
  const auto target = ChildName(name);
  if (!folder.IsOpen() || !target || name == u".") {
    Fail(cause, NoFolderOrName(folder.IsOpen()));
    return replacement;
  }
  replacement.folder_ = folder.handle_.Get();
  replacement.targetName_ = *target;
  // With nothing of that name there is nothing to keep: the file is made under its own name
  // (never through a link: O_EXCL fails on one) and removed again should it fail. That spares
  // the rename on a fresh card. While the names of this folder are found taken, that try is
  // skipped: a temporary file renamed onto a free name is just as right.
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (ownNameFirst && !folder.namesTaken_) {
    const int direct = openat(replacement.folder_, target->c_str(), kCreate, 0666);
    if (direct >= 0) {
      replacement.temporaryName_ = *target;
      replacement.file_ = File(direct, true);  // O_EXCL made a regular file
      return replacement;
    }
    if (errno != EEXIST) {
      Fail(cause, LastSystemError());
      return {};
    }
    folder.namesTaken_ = true;
  }
  // Otherwise a hidden name of the process's own; a name left by another run is skipped.
  static const std::string prefix = ".pelmo-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = openat(replacement.folder_, candidate.c_str(), kCreate, 0666);
    if (fd >= 0) {
      replacement.temporaryName_ = candidate;
      replacement.file_ = File(fd, true);  // O_EXCL made a regular file
      return replacement;
    }
    if (errno != EEXIST) break;
  }
  Fail(cause, LastSystemError());
  return {};
}

bool ReplacementFile::Commit(std::uint32_t attributes, SystemError* cause) {
  if (!file_.IsOpen()) return Fail(cause, SystemErrorOf(EBADF));
  if ((attributes & kAttrReadOnly) != 0) {
    struct stat st {};
    if (fstat(file_.handle_.Get(), &st) != 0 ||
        !ChangeMode(file_.handle_.Get(), (st.st_mode & 07777) & ~kWriteBits)) {
      Fail(cause, LastSystemError());
      Discard();
      return false;
    }
  }
  file_.Close();
  if (temporaryName_ != targetName_ &&
      renameat(folder_, temporaryName_.c_str(), folder_, targetName_.c_str()) != 0) {
    Fail(cause, LastSystemError());
    Discard();
    return false;
  }
  temporaryName_.clear();
  folder_ = OwnedHandle::kEmpty;
  return true;
}

void ReplacementFile::Discard() {
  file_.Close();
  if (folder_ != OwnedHandle::kEmpty && !temporaryName_.empty())
    unlinkat(folder_, temporaryName_.c_str(), 0);
  folder_ = OwnedHandle::kEmpty;
  temporaryName_.clear();
}

namespace {

// The free space and block size of the file system of an open descriptor.
bool FreeSpaceOf(int fd, std::uint64_t* freeBytes, std::uint64_t* blockSize, SystemError* cause) {
  struct statvfs st {};
  if (fstatvfs(fd, &st) != 0) return Fail(cause, LastSystemError());
  *blockSize = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  *freeBytes = static_cast<std::uint64_t>(st.f_bavail) * *blockSize;
  // A file system with no blocks at all gives no figures (fusefat on FAT32 does so): its room is
  // unknown, not nil, and the writes themselves will tell.
  if (st.f_blocks == 0) *freeBytes = UINT64_MAX;
  std::lock_guard lock(freeSpaceMutex);
  if (freeSpaceForTesting) *freeBytes = *freeSpaceForTesting;
  return true;
}

}  // namespace

bool GetFreeSpace(std::u16string_view path, std::uint64_t* freeBytes, std::uint64_t* blockSize,
                  SystemError* cause) {
  const auto at = Location::Of(path, cause);
  if (!at) return false;
  const int fd = at->Open(O_PATH | O_CLOEXEC);
  if (fd < 0) return Fail(cause, LastSystemError());
  const bool known = FreeSpaceOf(fd, freeBytes, blockSize, cause);
  close(fd);
  return known;
}

bool Folder::GetFreeSpace(std::uint64_t* freeBytes, std::uint64_t* blockSize,
                          SystemError* cause) const {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(EBADF));
  return FreeSpaceOf(handle_.Get(), freeBytes, blockSize, cause);
}

std::optional<std::uint64_t> GetRegularFileSize(std::u16string_view path) {
  const auto at = Location::Of(path);
  struct stat st {};
  if (!at || !at->Stat(&st, false) || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void SetFreeSpaceForTesting(std::optional<std::uint64_t> freeBytes) {
  std::lock_guard lock(freeSpaceMutex);
  freeSpaceForTesting = freeBytes;
}

void SetModeChangeForTesting(ModeChangeFunction change) {
  modeChange.store(change);
}

// The volume is flushed as a whole before the card's manifest; single files tell nothing.
void SetFlushRecorderForTesting(FlushRecorder) {}

std::u16string GetCurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return Utf8ToUtf16(buffer);
}

}  // namespace platform
