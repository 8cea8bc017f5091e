// How a central record and its local extra field become a ZipEntryInfo: name rules, attribute
// mapping and file times.

#include <array>
#include <span>

#include "platform/files.h"
#include "zip/byte_cursor.h"
#include "zip/zip_archive.h"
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

}  // namespace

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
