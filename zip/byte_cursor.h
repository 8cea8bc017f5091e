#pragma once
// A little-endian reader over a span of bytes that cannot run past its end: a read beyond the
// end yields 0 and marks the cursor failed, so a parser reads its fields and checks Ok() once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zip {

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The value of the given width at `offset`, counted from the start of the span.
  std::uint8_t U8At(std::size_t offset) { return static_cast<std::uint8_t>(ValueAt(offset, 1)); }
  std::uint16_t U16At(std::size_t offset) { return static_cast<std::uint16_t>(ValueAt(offset, 2)); }
  std::uint32_t U32At(std::size_t offset) { return static_cast<std::uint32_t>(ValueAt(offset, 4)); }
  std::uint64_t U64At(std::size_t offset) { return ValueAt(offset, 8); }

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

// One block of an extra field: its data as far as the field holds it, and whether that is all
// the data its header declares.
struct ExtraBlockView {
  std::span<const std::uint8_t> data;
  bool whole = false;
};

// The first block with header ID `id` in an extra field (blocks of a 16-bit ID and a 16-bit data
// size, then the data), or nothing when no block has that ID. A block whose data runs past the
// field's end is still found, not whole.
inline std::optional<ExtraBlockView> FindExtraBlock(std::span<const std::uint8_t> extra,
                                                    std::uint16_t id) {
  ByteCursor in(extra);
  std::size_t offset = 0;
  while (in.Has(offset, 4)) {
    const std::uint16_t blockId = in.U16At(offset);
    const std::size_t dataSize = in.U16At(offset + 2);
    const std::size_t dataStart = offset + 4;
    const std::size_t available = extra.size() - dataStart;
    if (blockId == id) {
      return ExtraBlockView{extra.subspan(dataStart, dataSize < available ? dataSize : available),
                            dataSize <= available};
    }
    offset = dataStart + dataSize;
  }
  return std::nullopt;
}

}  // namespace zip
