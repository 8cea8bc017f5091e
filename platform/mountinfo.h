#pragma once
// The host's mount table (/proc/self/mountinfo), one line per mount:
//   36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
//   id parent maj:min root mountpoint options [optional fields...] - fstype source superoptions
// The text comes from outside the program, so every line is parsed with bounds checks and a
// line that does not fit the format is rejected as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MountInfoLine {
  std::uint32_t id = 0;     // the mount's ID: every mount gets a new one, even of the same device
  std::uint32_t major = 0;  // device number of the mounted file system
  std::uint32_t minor = 0;
  std::string root;        // folder of the file system that is mounted, unescaped ("/" for all)
  std::string mountPoint;  // where it is mounted, unescaped; always starts with '/'
  std::string fsType;
  std::string source;  // unescaped ("/dev/sdb1", "proc", "tmpfs", ...)
};

// Parses one line (without its '\n'). Octal escapes of three digits (\040 space, \011 tab,
// \012 newline, \134 backslash) are decoded in the paths and the source; any other backslash,
// an escaped NUL, a missing field or a bad device number rejects the line.
std::optional<MountInfoLine> ParseMountInfoLine(std::string_view line);

// Parses a whole table; rejected lines are left out and the rest kept in order.
std::vector<MountInfoLine> ParseMountInfo(std::string_view text);

}  // namespace platform
