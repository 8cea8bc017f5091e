#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/drive_table.h"
#include "platform/text.h"

namespace platform {
namespace {

std::optional<std::string> HostPath(std::u16string_view path) {
  return MapPath(path);
}

bool IsReadOnlyMode(mode_t mode) {
  return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

File::~File() {
  Close();
}

File::File(File&& other) noexcept : fd_(other.fd_), canSeek_(other.canSeek_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    canSeek_ = other.canSeek_;
    other.fd_ = -1;
  }
  return *this;
}

File File::OpenRead(std::u16string_view path, ShareMode share) {
  const auto host = HostPath(path);
  if (!host) return {};
  const int fd = open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return {};
  }
  if (share == ShareMode::Exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return {};
  }
  return File(fd, S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

File File::CreateAlways(std::u16string_view path, std::uint32_t attributes) {
  const auto host = HostPath(path);
  if (!host) return {};
  // Root may open a read-only file for writing, so the rule is checked from the mode itself.
  struct stat existing {};
  const bool existed = lstat(host->c_str(), &existing) == 0;
  if (existed) {
    if (S_ISDIR(existing.st_mode)) return {};
    if (S_ISREG(existing.st_mode) && IsReadOnlyMode(existing.st_mode)) return {};
  }
  const bool readOnly = (attributes & kAttrReadOnly) != 0;
  const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
  // A file that is new gets 0666 less the umask from open itself; only read-only needs a change.
  if (!existed) {
    const int fd = open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // O_EXCL made a regular file, so it can seek.
      struct stat st {};
      if (readOnly && (fstat(fd, &st) != 0 || fchmod(fd, (st.st_mode & 07777) & ~writeBits) != 0)) {
        close(fd);
        return {};
      }
      return File(fd, true);
    }
    if (errno != EEXIST) return {};
  }
  const int fd = open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  // Truncating keeps the old mode: apply the new attributes explicitly.
  const mode_t umaskValue = umask(0);
  umask(umaskValue);
  mode_t mode = 0666 & ~umaskValue;
  if (readOnly) mode &= ~writeBits;
  if (fchmod(fd, mode) != 0) {
    close(fd);
    return {};
  }
  struct stat st {};
  const bool canSeek = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return File(fd, canSeek);
}

bool File::Read(void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (fd_ < 0) return false;
  auto* out = static_cast<char*>(buffer);
  while (*got < size) {
    const ssize_t n = ::read(fd_, out + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

bool File::ReadAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (fd_ < 0 || !canSeek_ || offset < 0) return false;
  auto* out = static_cast<char*>(buffer);
  while (*got < size) {
    const ssize_t n = ::pread(fd_, out + *got, size - *got,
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

bool File::Write(const void* buffer, std::size_t size) {
  if (fd_ < 0) return false;
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, in + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool File::Seek(std::int64_t offset, SeekOrigin origin) {
  if (fd_ < 0 || !canSeek_) return false;
  const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  return lseek(fd_, static_cast<off_t>(offset), whence) >= 0;
}

std::int64_t File::Position() const {
  if (fd_ < 0) return -1;
  return lseek(fd_, 0, SEEK_CUR);
}

std::int64_t File::Size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::SetTimes(const FileTime* /*creation*/, const FileTime* access, const FileTime* write) {
  if (fd_ < 0) return false;
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = times[1].tv_sec = 0;
  if (access != nullptr) times[0] = FileTimeToTimespec(*access);
  if (write != nullptr) times[1] = FileTimeToTimespec(*write);
  return futimens(fd_, times) == 0;
}

bool File::Flush() {
  return fd_ >= 0 && fsync(fd_) == 0;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::uint32_t GetFileAttributes(std::u16string_view path) {
  const auto host = HostPath(path);
  struct stat st {};
  if (!host || stat(host->c_str(), &st) != 0) return kInvalidAttributes;
  std::uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  if (IsReadOnlyMode(st.st_mode)) attributes |= kAttrReadOnly;
  if (!S_ISDIR(st.st_mode)) attributes |= kAttrArchive;
  return attributes;
}

bool PathExists(std::u16string_view path) {
  return GetFileAttributes(path) != kInvalidAttributes;
}

bool CreateDirectory(std::u16string_view path) {
  const auto host = HostPath(path);
  return host && mkdir(host->c_str(), 0777) == 0;
}

bool DeleteFile(std::u16string_view path) {
  const auto host = HostPath(path);
  struct stat st {};
  if (!host || lstat(host->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(host->c_str()) == 0;
}

bool RemoveDirectory(std::u16string_view path) {
  const auto host = HostPath(path);
  return host && rmdir(host->c_str()) == 0;
}

bool FlushDirectory(std::u16string_view path) {
  const auto host = HostPath(path);
  if (!host) return false;
  const int fd = open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool FlushVolume(std::u16string_view path) {
  const auto host = HostPath(path);
  if (!host) return false;
  const int fd = open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = syncfs(fd) == 0;
  close(fd);
  return ok;
}

std::u16string GetCurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return Utf8ToUtf16(buffer);
}

}  // namespace platform
