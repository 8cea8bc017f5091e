/*
 * Reports the bytes free to unprivileged users on a system path's volume, after mapping the path
 * to a host path.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include "platform/drive_table.h"

namespace platform {

std::optional<std::uint64_t> GetDiskFreeSpace(std::u16string_view path) {
  const std::optional<std::string> hostPath = MapPath(path);
  if (!hostPath) return std::nullopt;
  struct statvfs st {};
  if (statvfs(hostPath->c_str(), &st) != 0) return std::nullopt;
  // Free blocks times fragment size: 1000 blocks of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace platform
