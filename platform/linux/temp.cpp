#include "platform/temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {

bool IsUsableFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(path.c_str(), W_OK | X_OK) == 0;
}

// The folder must be ours alone: a real directory (not a symlink), owned by us, mode 0700.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

std::u16string GetTempPath() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && IsUsableFolder(tmpdir)) {
    std::string path(tmpdir);
    if (path.back() != '/') path.push_back('/');
    return Utf8ToUtf16(path);
  }
  return PrivateTempPathUnder("/tmp");
}

std::u16string PrivateTempPathUnder(const std::string& shared) {
  const std::string folder = shared + "/pelmo-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!IsPrivateFolder(folder)) return {};
  return Utf8ToUtf16(folder + "/");
}

}  // namespace platform
