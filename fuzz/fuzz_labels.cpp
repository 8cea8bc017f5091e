// fuzz-libs: pelmo_labels pelmo_platform
// Any bytes given to the label parser give a table; keys either start with "[" and end at the
// first "]", or are empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "labels/labels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const LabelTable table = ParseLabels(std::span<const std::uint8_t>(data, size));
  for (const auto& [key, text] : table) {
    if (!key.empty()) {
      if (key.front() != u'[' || key.back() != u']') std::abort();
      if (key.find(u']') != key.size() - 1) std::abort();
    }
    if (text.find(u'~') != std::u16string::npos) std::abort();
  }
  return 0;
}
