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
#include "platform/held_volume.h"
#include "platform/text.h"

namespace platform {
namespace {

// Opens `path` below the folder `dir` without ever leaving it: no "..", no symbolic link or mount
// point leading out (openat2 with RESOLVE_BENEATH; a kernel without it refuses links at least).
int OpenBeneath(int dir, const std::string& path, int flags, mode_t mode = 0) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#endif
  return openat(dir, path.c_str(), flags | O_NOFOLLOW, mode);
}

// Where a system path leads on the host: a folder and a name in it. A path on a held drive leads
// into the held volume, its folders opened from the held root and never out of it, whatever is
// mounted at the drive's mount point meanwhile; any other path is mapped and used as it is.
class Location {
 public:
  static std::optional<Location> Of(std::u16string_view path, SystemError* cause = nullptr) {
    Location at;
    const char letter = path.size() >= 2 && path[1] == u':' ? UpperLetter(path[0]) : 0;
    if (letter != 0) at.held_ = FindHeldRoot(letter);
    if (!at.held_) {
      auto host = MapPath(path);
      if (!host) {
        // A drive letter that names no drive leads nowhere.
        Fail(cause, SystemErrorOf(ENOENT));
        return std::nullopt;
      }
      at.name_ = std::move(*host);
      return at;
    }
    auto relative = PathBelowDrive(path);
    if (!relative) {
      Fail(cause, SystemErrorOf(ENOENT));
      return std::nullopt;
    }
    const std::size_t slash = relative->rfind('/');
    at.dir_ = at.held_->handle.Get();
    if (slash == std::string::npos) {
      at.name_ = std::move(*relative);
      return at;
    }
    at.ownedDir_ = OpenBeneath(at.held_->handle.Get(), relative->substr(0, slash),
                               O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at.ownedDir_ < 0) {
      Fail(cause, LastSystemError());
      return std::nullopt;
    }
    at.dir_ = at.ownedDir_;
    at.name_ = relative->substr(slash + 1);
    return at;
  }

  Location() = default;
  Location(Location&& other) noexcept
      : held_(std::move(other.held_)),
        ownedDir_(std::exchange(other.ownedDir_, -1)),
        dir_(other.dir_),
        name_(std::move(other.name_)) {}
  Location& operator=(Location&&) = delete;
  ~Location() {
    if (ownedDir_ >= 0) close(ownedDir_);
  }

  int dir() const { return dir_; }
  const char* name() const { return name_.c_str(); }

  int Open(int flags, mode_t mode = 0) const {
    return held_ ? OpenBeneath(dir_, name_, flags, mode) : openat(dir_, name_.c_str(), flags, mode);
  }

  // The entry's status; a final symbolic link is followed only when asked (and on a held drive
  // only as far as it stays in the folder).
  bool Stat(struct stat* st, bool followLink) const {
    if (!followLink || !held_) {
      return fstatat(dir_, name_.c_str(), st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    }
    const int fd = Open(O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fstat(fd, st) == 0;
    close(fd);
    return ok;
  }

 private:
  std::shared_ptr<const HeldRoot> held_;
  int ownedDir_ = -1;
  int dir_ = AT_FDCWD;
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

// Opens read-only without waiting on a FIFO, then makes the descriptor blocking again.
int OpenWithoutWaiting(const Location& at, int extraFlags, SystemError* cause) {
  const int fd = at.Open(O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags);
  if (fd < 0) {
    Fail(cause, LastSystemError());
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Fail(cause, LastSystemError());
    close(fd);
    return -1;
  }
  return fd;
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

}  // namespace

File File::OpenForReading(std::u16string_view path, ShareMode share, bool regularOnly,
                          SystemError* cause) {
  const auto at = Location::Of(path, cause);
  if (!at) return {};
  const int fd = OpenWithoutWaiting(*at, regularOnly ? O_NOFOLLOW : 0, cause);
  if (fd < 0) {
    // O_NOFOLLOW answers ELOOP for a link: say what is there instead.
    struct stat st {};
    if (regularOnly && cause != nullptr && cause->code == ELOOP &&
        fstatat(at->dir(), at->name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *cause = NotRegular(st.st_mode);
    }
    return {};
  }
  struct stat st {};
  bool opened = fstat(fd, &st) == 0 || Fail(cause, LastSystemError());
  if (opened && (S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode)))) {
    opened = Fail(cause, NotRegular(st.st_mode));
  }
  if (opened && share == ShareMode::Exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    opened = Fail(cause, LastSystemError());
  }
  if (!opened) {
    close(fd);
    return {};
  }
  return File(fd, S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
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

std::uint32_t GetFileAttributes(std::u16string_view path) {
  const auto at = Location::Of(path);
  struct stat st {};
  if (!at || !at->Stat(&st, true)) return kInvalidAttributes;
  std::uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  if (IsReadOnlyMode(st.st_mode)) attributes |= kAttrReadOnly;
  if (!S_ISDIR(st.st_mode)) attributes |= kAttrArchive;
  return attributes;
}

bool PathExists(std::u16string_view path) {
  return GetFileAttributes(path) != kInvalidAttributes;
}

bool CreateDirectory(std::u16string_view path, SystemError* cause) {
  // A volume's root is never made: it is there or the drive is not.
  if (IsDriveRoot(path)) return Fail(cause, SystemErrorOf(EEXIST));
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
  const auto at = Location::Of(path, cause);
  if (!at) return {};
  const int fd = at->Open(O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Fail(cause, LastSystemError());
  return Folder(fd);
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
  const int fd = openat(handle_.Get(), host->c_str(), kChildFolderFlags);
  if (fd < 0) Fail(cause, LastSystemError());
  return Folder(fd);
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
  int fd = openat(handle_.Get(), host.c_str(), kFlags);
  if (fd >= 0) return Folder(fd);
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
  fd = openat(handle_.Get(), host.c_str(), kFlags);
  if (fd < 0) Fail(cause, LastSystemError());
  return Folder(fd);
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
  replacement.flushBeforeRename_ = !ownNameFirst;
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
  // A file made beside its name must never show partly written under it, a power cut included:
  // its data, size, mode and times reach the device before the rename can. Without the flush
  // the rename may land first and leave the name on a file whose data never arrived or whose
  // times are not the entry's.
  if (flushBeforeRename_ && fsync(file_.handle_.Get()) != 0) {
    Fail(cause, LastSystemError());
    Discard();
    return false;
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

bool GetFreeSpace(std::u16string_view path, std::uint64_t* freeBytes, std::uint64_t* blockSize,
                  SystemError* cause) {
  const auto at = Location::Of(path, cause);
  if (!at) return false;
  const int fd = at->Open(O_PATH | O_CLOEXEC);
  if (fd < 0) return Fail(cause, LastSystemError());
  struct statvfs st {};
  const bool known = fstatvfs(fd, &st) == 0 || Fail(cause, LastSystemError());
  close(fd);
  if (!known) return false;
  *blockSize = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  *freeBytes = static_cast<std::uint64_t>(st.f_bavail) * *blockSize;
  // A file system with no blocks at all gives no figures (fusefat on FAT32 does so): its room is
  // unknown, not nil, and the writes themselves will tell.
  if (st.f_blocks == 0) *freeBytes = UINT64_MAX;
  std::lock_guard lock(freeSpaceMutex);
  if (freeSpaceForTesting) *freeBytes = *freeSpaceForTesting;
  return true;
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
