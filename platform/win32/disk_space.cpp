#include "platform/disk_space.h"

#include <string>

#include "platform/win32/system.h"

namespace platform {

// The bytes free for this user (quotas applied), as GetDiskFreeSpaceExW reports them.
std::optional<std::uint64_t> GetDiskFreeSpace(std::u16string_view path) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  const std::wstring wide(reinterpret_cast<const wchar_t*>(path.data()), path.size());
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

}  // namespace platform
