#pragma once
// Free space on a volume, in the system's terms (GetDiskFreeSpaceEx).

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The bytes that the user may still write on the file system that holds `path` (a system path
// such as "E:\"); nothing when the path cannot be mapped or the file system not asked.
std::optional<std::uint64_t> GetDiskFreeSpace(std::u16string_view path);

}  // namespace platform
