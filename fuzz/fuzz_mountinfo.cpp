// fuzz-libs: pelmo_platform
// The mount table parser on arbitrary text: every accepted line must hold the fields a volume
// needs, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/mountinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& line : platform::ParseMountInfo(text)) {
    if (line.root.empty() || line.root.front() != '/') std::abort();
    if (line.mountPoint.empty() || line.mountPoint.front() != '/') std::abort();
    if (line.mountPoint.find('\0') != std::string_view::npos) std::abort();
  }
  return 0;
}
