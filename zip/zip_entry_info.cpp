// How a central record and its local extra field become a ZipEntryInfo: name decoding, name
// rules, attribute mapping and file times.

#include <zlib.h>

#include <array>
#include <optional>
#include <span>

#include "platform/files.h"
#include "platform/text.h"
#include "zip/byte_cursor.h"
#include "zip/zip_archive.h"
#include "zip/zip_entry_name.h"
#include "zip/zip_format.h"

namespace zip {

namespace fmt = format;

namespace {

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// Seconds between 1601-01-01 and 1970-01-01, and file-time ticks per second.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

platform::FileTime DosToFileTime(std::uint32_t dosDateTime) {
  const std::uint32_t date = dosDateTime >> 16;
  const std::uint32_t time = dosDateTime & 0xffff;
  platform::SystemTime local;
  local.year = 1980 + static_cast<int>(date >> 9);
  local.month = static_cast<int>((date >> 5) & 15);
  local.day = static_cast<int>(date & 31);
  local.hour = static_cast<int>(time >> 11);
  local.minute = static_cast<int>((time >> 5) & 63);
  local.second = 2 * static_cast<int>(time & 31);
  platform::FileTime result = 0;
  if (platform::LocalSystemTimeToFileTime(local, &result)) return result;
  // Not a calendar value: the earliest DOS time stands in, so the entry still gets a sane time.
  platform::SystemTime earliest;
  earliest.year = 1980;
  earliest.month = 1;
  earliest.day = 1;
  platform::LocalSystemTimeToFileTime(earliest, &result);
  return result;
}

// The characters of CP437's bytes 0x80 to 0xFF (the mapping of Unicode's CP437 table).
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// The text of valid UTF-8 bytes, or nothing when they are not valid UTF-8 (the decoding would
// have replaced a sequence with U+FFFD and so no longer gives the bytes back).
std::optional<std::u16string> ValidUtf8(std::string_view bytes) {
  std::u16string text = platform::Utf8ToUtf16(bytes);
  if (platform::Utf16ToUtf8(text) != bytes) return std::nullopt;
  return text;
}

// The name of a Unicode Path block that stands for `nameBytes`, or nothing. A name with a NUL
// would end early on the host and is not taken, nor an empty one.
std::optional<std::u16string> UnicodePathName(std::string_view nameBytes,
                                              std::span<const std::uint8_t> centralExtra) {
  const auto found = FindExtraBlock(centralExtra, fmt::kExtraUnicodePathId);
  // A block cut short by the end of the field could still give a name, but a shorter one.
  if (!found || !found->whole || found->data.size() <= fmt::kUnicodePathName) return std::nullopt;
  const std::span<const std::uint8_t> block = found->data;
  ByteCursor in(block);
  if (in.U8At(0) != fmt::kUnicodePathVersion) return std::nullopt;
  const auto nameCrc = static_cast<std::uint32_t>(crc32(
      0, reinterpret_cast<const Bytef*>(nameBytes.data()), static_cast<uInt>(nameBytes.size())));
  if (in.U32At(fmt::kUnicodePathCrc32) != nameCrc) return std::nullopt;
  const std::string_view unicode(
      reinterpret_cast<const char*>(block.data()) + fmt::kUnicodePathName,
      block.size() - fmt::kUnicodePathName);
  if (unicode.find('\0') != std::string_view::npos) return std::nullopt;
  return ValidUtf8(unicode);
}

// CP437 bytes as text: bytes below 0x80 are ASCII, the others the code page's characters.
std::u16string Cp437ToUtf16(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    text.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : kCp437High[byte - 0x80]);
  }
  return text;
}

}  // namespace

std::u16string DecodeEntryName(std::uint32_t flags, std::string_view nameBytes,
                               std::span<const std::uint8_t> centralExtra) {
  if ((flags & fmt::kFlagUtf8Name) != 0) return platform::Utf8ToUtf16(nameBytes);
  if (auto unicode = UnicodePathName(nameBytes, centralExtra)) return std::move(*unicode);
  if (auto utf8 = ValidUtf8(nameBytes)) return std::move(*utf8);
  return Cp437ToUtf16(nameBytes);
}

std::u16string DecodeEntryName(ZipCentralDirectory& directory, const ZipCentralRecord& record,
                               std::string_view nameBytes) {
  std::span<const std::uint8_t> extra;
  if ((record.flags & fmt::kFlagUtf8Name) == 0 && record.extraLength > 0 &&
      directory.ReadCentralExtra(&extra) != kZipOk) {
    extra = {};  // an extra field that cannot be read gives no name
  }
  return DecodeEntryName(record.flags, nameBytes, extra);
}

std::u16string SanitizeEntryName(std::u16string name) {
  static constexpr std::array<std::u16string_view, 4> kClimbs = {u"\\..\\", u"\\../", u"/../",
                                                                 u"/..\\"};
  for (;;) {
    if (name.size() >= 2 && name[0] != u'\0' && name[1] == u':') {
      name.erase(0, 2);  // a drive prefix
      continue;
    }
    if (!name.empty() && IsSeparator(name[0])) {
      name.erase(0, 1);
      continue;
    }
    bool dropped = false;
    for (const std::u16string_view climb : kClimbs) {
      const std::size_t at = name.find(climb);
      if (at != std::u16string::npos) {
        name.erase(0, at + climb.size());
        dropped = true;
        break;
      }
    }
    if (dropped) continue;
    if (name.size() >= 3 && name[0] == u'.' && name[1] == u'.' && IsSeparator(name[2])) {
      name.erase(0, 3);
      continue;
    }
    if (name == u"..") {
      name.clear();
      continue;
    }
    return name;
  }
}

namespace {

// The largest name of one folder or file that FAT and NTFS keep, in UTF-16 units.
constexpr std::size_t kMaxSegmentUnits = 255;

char16_t AsciiUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool EqualsUpper(std::u16string_view text, std::u16string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

// The names Windows keeps for its devices, with or without an extension ("nul.txt" is NUL too,
// and so is "NUL .txt"): a file of that name would be the device, not a file on the card.
bool IsDeviceName(std::u16string_view segment) {
  std::u16string_view stem = segment.substr(0, segment.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (EqualsUpper(stem, device)) return true;
  }
  if (stem.size() != 4 ||
      !(EqualsUpper(stem.substr(0, 3), u"COM") || EqualsUpper(stem.substr(0, 3), u"LPT"))) {
    return false;
  }
  const char16_t number = stem[3];
  return (number >= u'0' && number <= u'9') || number == u'\u00b9' || number == u'\u00b2' ||
         number == u'\u00b3';
}

// One folder or file name as FAT and NTFS keep it: not changed on the way (Windows drops
// trailing dots and spaces; the Linux FAT driver drops the dots and refuses the spaces), no
// character they refuse, and not a device.
bool SegmentHoldsOnCard(std::u16string_view segment) {
  if (segment.size() > kMaxSegmentUnits) return false;
  if (segment.back() == u'.' || segment.back() == u' ') return false;
  for (const char16_t c : segment) {
    if (c < 0x20 || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos) {
      return false;
    }
  }
  return !IsDeviceName(segment);
}

}  // namespace

bool NameHoldsOnCard(std::u16string_view name) {
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = name.size();
    const std::u16string_view segment = name.substr(start, end - start);
    // An empty segment (separators doubled, or one at the end) and "." name no folder of
    // their own: the folder walk passes over them.
    if (!segment.empty() && segment != u"." && !SegmentHoldsOnCard(segment)) return false;
    start = end + 1;
  }
  return true;
}

std::uint32_t MapEntryAttributes(std::uint32_t versionMadeBy, std::uint32_t externalAttributes,
                                 std::u16string_view name) {
  const std::uint32_t host = (versionMadeBy >> 8) & 0xff;
  std::uint32_t attributes = 0;
  if (fmt::HostKeepsDosAttributes(host)) {
    const std::uint32_t dos = externalAttributes & 0xff;
    if (dos & fmt::kDosReadOnly) attributes += platform::kAttrReadOnly;
    if (dos & fmt::kDosHidden) attributes += platform::kAttrHidden;
    if (dos & fmt::kDosSystem) attributes += platform::kAttrSystem;
    if (dos & fmt::kDosDirectory) attributes += platform::kAttrDirectory;
    if (dos & fmt::kDosArchive) attributes += platform::kAttrArchive;
  } else {
    if (externalAttributes & fmt::kUnixDirectoryBit) attributes += platform::kAttrDirectory;
    if ((externalAttributes & fmt::kUnixOwnerWriteBit) == 0) attributes += platform::kAttrReadOnly;
    attributes += platform::kAttrArchive;
  }
  if (!name.empty() && IsSeparator(name.back())) attributes |= platform::kAttrDirectory;
  return attributes;
}

void SetEntryTimes(std::uint32_t dosDateTime, const std::uint8_t* extra, std::uint32_t extraLength,
                   ZipEntryInfo* info) {
  const platform::FileTime dos = DosToFileTime(dosDateTime);
  info->creationTime = dos;
  info->accessTime = dos;
  info->writeTime = dos;
  if (extra == nullptr) return;

  ByteCursor in(std::span<const std::uint8_t>(extra, extraLength));
  std::uint64_t offset = 0;
  while (offset + fmt::kExtraBlockHeaderSize < extraLength) {
    const std::uint16_t id = in.U16At(offset);
    const std::uint16_t dataSize = in.U16At(offset + 2);
    if (id != fmt::kExtraTimestampId) {
      offset += fmt::kExtraBlockHeaderSize + dataSize;
      continue;
    }
    const std::uint64_t blockEnd = offset + fmt::kExtraBlockHeaderSize + dataSize;
    const std::uint8_t flags = in.U8At(offset + fmt::kExtraBlockHeaderSize);
    std::uint64_t at = offset + fmt::kExtraBlockHeaderSize + 1;
    const std::pair<std::uint8_t, platform::FileTime*> slots[] = {
        {fmt::kTimestampWrite, &info->writeTime},
        {fmt::kTimestampAccess, &info->accessTime},
        {fmt::kTimestampCreation, &info->creationTime}};
    for (const auto& [bit, time] : slots) {
      if ((flags & bit) == 0) continue;
      if (at + 4 <= blockEnd && at + 4 <= extraLength) {
        const auto seconds = static_cast<std::int32_t>(in.U32At(at));
        *time =
            static_cast<platform::FileTime>((seconds + kEpochDifferenceSeconds) * kTicksPerSecond);
      }
      at += 4;
    }
    return;  // only the first "UT" block counts
  }
}

}  // namespace zip
