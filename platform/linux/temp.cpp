#include "platform/temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/drive_table.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr const char* kSharedTemp = "/tmp";

// The folder must be ours alone: a real directory (not a symlink), owned by us, mode 0700.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// A folder in the chain that others cannot tamper with: ours or root's, and either closed to
// writers other than its owner or sticky, so that others cannot rename what it holds.
bool IsTamperProofLink(const struct stat& st) {
  const bool trustedOwner = st.st_uid == 0 || st.st_uid == geteuid();
  const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return S_ISDIR(st.st_mode) && trustedOwner && (!othersMayWrite || (st.st_mode & S_ISVTX) != 0);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folders made by mkdtemp when the usual name was taken, one per base, so that every call in
// the process answers the same folder.
std::mutex freshFoldersMutex;
std::map<std::string, std::string> freshFolders;

std::string FreshPrivateFolderUnder(const std::string& base) {
  std::lock_guard lock(freshFoldersMutex);
  if (const auto made = freshFolders.find(base); made != freshFolders.end()) {
    if (IsPrivateFolder(made->second)) return made->second;
  }
  std::string pattern = base + "/pelmo-" + std::to_string(geteuid()) + "-XXXXXX";
  // mkdtemp makes the folder with mode 0700 under a name nobody could have guessed.
  if (mkdtemp(pattern.data()) == nullptr || !IsPrivateFolder(pattern)) return {};
  freshFolders[base] = pattern;
  return pattern;
}

std::u16string AsTempPath(const std::string& folder) {
  return Utf8ToUtf16(folder + "/");
}

}  // namespace

bool IsTamperProofFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // Each folder from the root down, without following a link in the chain: a link is refused.
  std::size_t end = 0;
  for (;;) {
    const std::string prefix = end == 0 ? std::string("/") : path.substr(0, end);
    struct stat st {};
    if (lstat(prefix.c_str(), &st) != 0 || !IsTamperProofLink(st)) return false;
    if (end >= path.size()) return true;
    end = path.find('/', end + 1);
    if (end == std::string::npos) end = path.size();
  }
}

std::u16string GetTempPath() {
  std::string base = kSharedTemp;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && tmpdir[0] == '/') {
    const std::string folder = WithoutTrailingSlashes(tmpdir);
    // TMPDIR itself, when it is the user's own private folder.
    if (IsPrivateFolder(folder) && IsTamperProofFolder(folder)) return AsTempPath(folder);
    // A shared folder that keeps its users apart, as /tmp does, may hold the private folder.
    if (IsTamperProofFolder(folder) && access(folder.c_str(), W_OK | X_OK) == 0) base = folder;
  }
  // The usual private folder, "pelmo-<uid>" below the base.
  if (std::u16string usual = PrivateTempPathUnder(base); !usual.empty()) return usual;
  // That name taken by something else: a fresh folder of the process's own below the base.
  const std::string fresh = FreshPrivateFolderUnder(base);
  return fresh.empty() ? std::u16string() : AsTempPath(fresh);
}

std::u16string PrivateTempPathUnder(const std::string& shared) {
  const std::string folder = WithoutTrailingSlashes(shared) + "/pelmo-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!IsPrivateFolder(folder)) return {};
  return AsTempPath(folder);
}

TempFile TempFile::Create(std::u16string_view path, SystemError* cause) {
  const std::optional<std::string> host = MapPath(path);
  if (!host) {
    Fail(cause, SystemErrorOf(ENOENT));
    return {};
  }
  const std::size_t slash = host->rfind('/');
  if (slash == std::string::npos || slash + 1 >= host->size()) {
    Fail(cause, SystemErrorOf(EINVAL));
    return {};
  }
  const std::string folder = slash == 0 ? "/" : host->substr(0, slash);
  TempFile file;
  file.name_ = host->substr(slash + 1);
  file.folder_.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.folder_.IsOpen()) {
    Fail(cause, LastSystemError());
    return {};
  }
  struct stat folderStat {};
  if (fstat(file.folder_.Get(), &folderStat) != 0) {
    Fail(cause, LastSystemError());
    return {};
  }
  if (folderStat.st_uid != geteuid()) {
    Fail(cause, RefusedBecause("the folder belongs to another user"));
    return {};
  }
  // A left-over file or a planted link goes; a folder of that name stays and the create fails.
  unlinkat(file.folder_.Get(), file.name_.c_str(), 0);
  file.handle_.Reset(openat(file.folder_.Get(), file.name_.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st {};
  if (!file.handle_.IsOpen() || fstat(file.handle_.Get(), &st) != 0) {
    Fail(cause, LastSystemError());
    return {};
  }
  file.device_ = st.st_dev;
  file.inode_ = st.st_ino;
  return file;
}

bool TempFile::Write(const void* buffer, std::size_t size, SystemError* cause) {
  if (!handle_.IsOpen()) return Fail(cause, SystemErrorOf(EBADF));
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::write(handle_.Get(), bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(cause, LastSystemError());
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

File TempFile::OpenReader() const {
  if (!handle_.IsOpen()) return {};
  // The duplicate shares the file position with the writer's descriptor; the reader reads at
  // offsets of its own (File::ReadAt), so that does not matter.
  const int fd = fcntl(handle_.Get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {};
  return File(fd, true);
}

void TempFile::Remove() {
  if (folder_.IsOpen() && handle_.IsOpen()) {
    struct stat st {};
    if (fstatat(folder_.Get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == device_ && st.st_ino == inode_) {
      unlinkat(folder_.Get(), name_.c_str(), 0);
    }
  }
  Close();
}

void TempFile::Close() {
  handle_.Reset();
  folder_.Reset();
}

}  // namespace platform
