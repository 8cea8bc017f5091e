/*
 * Parses the kernel's mountinfo text into MountInfoLine records. Each line is split at single
 * spaces into six fixed fields, then optional fields up to a "-" separator, then the file system
 * type, the source and the super options. Octal escapes in paths and the source are decoded.
 * ParseMountInfo skips any malformed line and keeps the rest.
 */
#include "platform/mountinfo.h"

#include <charconv>

namespace platform {
namespace {

// Longest line accepted; the kernel limits paths to 4096 bytes, escaped at most four times over.
constexpr std::size_t kMaxLineLength = 64 * 1024;

// Splits at single spaces. Empty fields (two spaces in a row) make the line malformed.
bool SplitFields(std::string_view line, std::vector<std::string_view>* fields) {
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = line.find(' ', start);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    // An empty field fails here, for example "a  b", and so does a trailing space: in "a " the
    // scan restarts at the end and finds nothing.
    if (stop == start) return false;
    fields->push_back(line.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

bool IsOctalDigit(char c) {
  return c >= '0' && c <= '7';
}

std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\0') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // An escape needs exactly three octal digits after the backslash, so "\040" gives 32, a space.
    if (field.size() - i < 4 || !IsOctalDigit(field[i + 1]) || !IsOctalDigit(field[i + 2]) ||
        !IsOctalDigit(field[i + 3])) {
      return std::nullopt;
    }
    const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
    // "\000" is rejected like a literal NUL, so decoded text never holds NUL. "\777", which is
    // 511, does not fit a byte.
    if (value == 0 || value > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 3;
  }
  return out;
}

bool ParseDecimal(std::string_view text, std::uint32_t* value) {
  // Eleven or more digits cannot fit 32 bits. from_chars also rejects overflow such as 4294967296,
  // and it rejects any sign.
  if (text.empty() || text.size() > 10) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseDeviceNumber(std::string_view text, std::uint32_t* major, std::uint32_t* minor) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  return ParseDecimal(text.substr(0, colon), major) && ParseDecimal(text.substr(colon + 1), minor);
}

}  // namespace

std::optional<MountInfoLine> ParseMountInfoLine(std::string_view line) {
  if (line.empty() || line.size() > kMaxLineLength) return std::nullopt;
  std::vector<std::string_view> fields;
  if (!SplitFields(line, &fields)) return std::nullopt;
  // Six fixed fields, optional fields, the separator, then three more.
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // In "36 35 98:0 /a /b rw master:1 - ext3 /dev/root rw", field 6 is "master:1" and the separator
  // is at index 7. Exactly three fields must follow it.
  if (separator >= fields.size() || fields.size() - separator != 4) return std::nullopt;

  MountInfoLine parsed;
  std::uint32_t parent = 0;
  // The parent ID is only checked for form, then dropped.
  if (!ParseDecimal(fields[0], &parsed.id) || !ParseDecimal(fields[1], &parent))
    return std::nullopt;
  if (!ParseDeviceNumber(fields[2], &parsed.major, &parsed.minor)) return std::nullopt;
  auto root = Unescape(fields[3]);
  auto mountPoint = Unescape(fields[4]);
  auto source = Unescape(fields[separator + 2]);
  if (!root || !mountPoint || !source) return std::nullopt;
  // front() is safe because each non-empty field decodes to non-empty text.
  if (root->front() != '/' || mountPoint->front() != '/') return std::nullopt;
  parsed.root = std::move(*root);
  parsed.mountPoint = std::move(*mountPoint);
  parsed.fsType = std::string(fields[separator + 1]);
  parsed.source = std::move(*source);
  return parsed;
}

std::vector<MountInfoLine> ParseMountInfo(std::string_view text) {
  std::vector<MountInfoLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto parsed = ParseMountInfoLine(text.substr(start, end - start))) {
      lines.push_back(std::move(*parsed));
    }
    // The last line counts even without a trailing newline, and blank lines are skipped.
    start = end + 1;
  }
  return lines;
}

}  // namespace platform
