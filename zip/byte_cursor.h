#pragma once
// A little-endian reader over a span of bytes that cannot run past its end: a read beyond the
// end yields 0 and marks the cursor failed, so a parser reads its fields and checks Ok() once.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zip {

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The value of the given width at `offset`, counted from the start of the span.
  std::uint8_t U8At(std::size_t offset) { return static_cast<std::uint8_t>(ValueAt(offset, 1)); }
  std::uint16_t U16At(std::size_t offset) { return static_cast<std::uint16_t>(ValueAt(offset, 2)); }
  std::uint32_t U32At(std::size_t offset) { return static_cast<std::uint32_t>(ValueAt(offset, 4)); }

  // True when `count` bytes from `offset` lie inside the span (without overflow).
  bool Has(std::size_t offset, std::size_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  bool Ok() const { return ok_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::uint64_t ValueAt(std::size_t offset, std::size_t width) {
    if (!Has(offset, width)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) value = (value << 8) | bytes_[offset + i - 1];
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  bool ok_ = true;
};

}  // namespace zip
