#include "platform/card_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/open_in_folder.h"
#include "platform/text.h"

namespace platform {
namespace {

// The file systems whose pages are their storage: nothing lies behind their cache.
bool PagesAreTheStorage(long type) {
  return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
}

constexpr long kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC, fuse and fuseblk alike

// Writes back what the system holds of the file and drops its cached pages, so that the next
// read fetches the data from the device. Best effort: a file system may keep pages all the same.
void DropCachedPages(int fd) {
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

CardFile CardFile::Open(const Folder& folder, std::u16string_view name, SystemError* cause) {
  CardFile file;
  if (!folder.IsOpen() || name.empty() || name == u"." || name == u".." ||
      name.find_first_of(u"\\/") != std::u16string_view::npos) {
    Fail(cause, SystemErrorOf(folder.IsOpen() ? EINVAL : EBADF));
    return file;
  }
  const std::string host = Utf16ToUtf8(name);
  // Never through a link, never waiting on a FIFO; past the cache where the file system takes it.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const bool bypass = BypassWanted();
  // Inside the folder and on its mount, as every open of the file services is.
  const auto open = [&](int flags) {
    return OpenInFolder(folder.handle_.Get(), folder.mountId_, host, flags);
  };
  int fd = -1;
  if (bypass) fd = open(kFlags | O_DIRECT);
  const bool direct = fd >= 0;
  // EINVAL: the file system takes no O_DIRECT (tmpfs before Linux 6.6, for one).
  if (fd < 0 && (!bypass || errno == EINVAL)) fd = open(kFlags);
  if (fd < 0) {
    Fail(cause, errno == ELOOP ? RefusedBecause("a symbolic link, not a regular file")
                : errno == EXDEV
                    ? RefusedBecause("another volume is mounted there, beyond the card")
                    : LastSystemError());
    return file;
  }
  file.handle_.Reset(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    Fail(cause, LastSystemError());
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(cause, S_ISDIR(st.st_mode) ? SystemErrorOf(EISDIR) : RefusedBecause("not a regular file"));
    return {};
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Fail(cause, LastSystemError());
    return {};
  }
  struct statfs fs {};
  const long type = fstatfs(fd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
  file.userSpaceDriver_ = type == kFuseMagic;
  if (!bypass || PagesAreTheStorage(type)) {
    file.path_ = CardReadPath::Cache;
  } else if (direct) {
    file.path_ = CardReadPath::Device;
  } else {
    DropCachedPages(fd);
    file.path_ = CardReadPath::CacheDropped;
  }
  file.name_.assign(name);
  return file;
}

std::int64_t CardFile::Size() const {
  struct stat st {};
  if (!handle_.IsOpen() || fstat(handle_.Get(), &st) != 0) return -1;
  return st.st_size;
}

bool CardFile::Read(CardReadBuffer& buffer, std::size_t* got, SystemError* cause) {
  *got = 0;
  if (!handle_.IsOpen() || buffer.size() == 0) return Fail(cause, SystemErrorOf(EBADF));
  // Whole buffers at offsets that are multiples of its size, as O_DIRECT needs; only the last
  // read of the file comes back short.
  while (*got < buffer.size()) {
    const ssize_t n = pread(handle_.Get(), buffer.data() + *got, buffer.size() - *got,
                            static_cast<off_t>(offset_ + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && path_ == CardReadPath::Device) {
      // The file system took the open but not these reads: the cache is dropped instead.
      const int flags = fcntl(handle_.Get(), F_GETFL);
      if (flags < 0 || fcntl(handle_.Get(), F_SETFL, flags & ~O_DIRECT) != 0) {
        return Fail(cause, LastSystemError());
      }
      DropCachedPages(handle_.Get());
      path_ = CardReadPath::CacheDropped;
      continue;
    }
    if (n < 0) return Fail(cause, LastSystemError());
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
    // A direct read that ends off a block boundary has met the end of the file; the next one
    // would not be aligned.
    if (path_ == CardReadPath::Device && *got % 4096 != 0) break;
  }
  if (!PassesFilter(name_, offset_, std::span<std::uint8_t>(buffer.data(), *got))) {
    return Fail(cause, SystemErrorOf(EIO));
  }
  offset_ += *got;
  return true;
}

bool CardFile::GetStamp(FileStamp* stamp) const {
  struct stat st {};
  if (!handle_.IsOpen() || fstat(handle_.Get(), &st) != 0) return false;
  stamp->attributes = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? kAttrReadOnly : 0;
  stamp->keptAttributes = kAttrReadOnly;
  stamp->writeTime =
      FileTimeFromUnix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  stamp->creationTime = 0;
  stamp->hasCreationTime = false;
  return true;
}

bool CardFile::SetStamp(std::uint32_t attributes, FileTime /*creation*/, FileTime access,
                        FileTime write, SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(EBADF));
  const timespec times[2] = {FileTimeToTimespec(access), FileTimeToTimespec(write)};
  if (futimens(handle_.Get(), times) != 0) return Fail(cause, LastSystemError());
  struct stat st {};
  if (fstat(handle_.Get(), &st) != 0) return Fail(cause, LastSystemError());
  constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
  const bool readOnly = (attributes & kAttrReadOnly) != 0;
  if (readOnly == ((st.st_mode & kWriteBits) == 0)) return true;
  const mode_t mode =
      readOnly ? (st.st_mode & 07777 & ~kWriteBits) : ((st.st_mode & 07777) | S_IWUSR);
  // A file system that keeps no modes (FUSE FAT) or will not let this user change them still
  // holds the data, as for a file written anew.
  if (fchmod(handle_.Get(), mode) == 0 || errno == EPERM || errno == ENOSYS ||
      errno == EOPNOTSUPP || errno == ENOTSUP) {
    return true;
  }
  return Fail(cause, LastSystemError());
}

}  // namespace platform
