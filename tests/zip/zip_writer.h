#pragma once
// A test-only ZIP writer that lays out every byte as told, including bytes that a real tool would
// never write: wrong counts, zeroed local fields, damaged data, other methods, prefixes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

struct TestEntry {
  std::string name;
  std::string data;          // the uncompressed bytes
  std::uint16_t method = 0;  // 0 stored, 8 deflate (compressed here); others store `data` as is
  std::uint16_t versionMadeBy = 0x031e;  // Unix host
  std::uint32_t externalAttributes = 0100644u << 16;
  std::uint32_t dosDateTime = 0x5a8c6a2f;  // 2025-04-12 13:17:30
  std::uint16_t flags = 0;
  std::string localExtra;
  std::string centralExtra;
  std::string comment;
  std::optional<std::string> password;  // encrypt with the traditional cipher

  // Overrides of what is written, to make the records lie.
  std::optional<std::string> storedBytes;  // the bytes after the local header, as they stand
  std::optional<std::uint32_t> crc32;
  std::optional<std::uint32_t> compressedSize;
  std::optional<std::uint32_t> uncompressedSize;
  std::optional<std::uint16_t> localMethod;
  std::optional<std::uint16_t> localNameLength;
  bool zeroLocalSizes = false;  // as a streaming writer with a data descriptor does
  // Writes no local header and data of its own: the central record points at those of the
  // entry with this index, as a zip bomb's records do.
  std::optional<std::size_t> sharesDataOf;
};

struct TestArchive {
  std::vector<TestEntry> entries;
  std::string prefix;   // bytes before the archive proper
  std::string comment;  // the archive comment
  std::uint16_t disk = 0;
  std::uint16_t centralDisk = 0;
  std::optional<std::uint16_t> entriesOnDisk;
  std::optional<std::uint16_t> entriesTotal;
  std::optional<std::uint32_t> centralOffset;  // as written in the end record
  std::optional<std::uint32_t> centralSize;
  // A ZIP64 end record (with the true counts and offsets) and its locator before the end record,
  // as a ZIP64 writer puts them; the locator gives the record's position unless told another.
  bool zip64End = false;
  std::optional<std::uint64_t> zip64LocatorOffset;
};

std::string BuildZip(const TestArchive& archive);

// An entry `name` holding `data`, stored (method 0) or deflated (8), every other field as
// TestEntry has it.
TestEntry Entry(const std::string& name, const std::string& data = "data",
                std::uint16_t method = 0);
// The same, deflated.
TestEntry Deflated(const std::string& name, const std::string& data);
// A folder entry: no data, and a Unix folder's mode with the DOS folder attribute.
TestEntry Folder(const std::string& name);

// zlib helpers for fixtures.
std::string RawDeflate(const std::string& data);
std::uint32_t Crc32(const std::string& data);

// A "UT" extra block with the given flags and values (one per flag set, in flag order).
std::string TimestampBlock(std::uint8_t flags, const std::vector<std::int32_t>& seconds);
// An extra block with an arbitrary ID and `size` bytes of data.
std::string ExtraBlock(std::uint16_t id, const std::string& data);
// A ZIP64 block holding these 64-bit values.
std::string Zip64Block(const std::vector<std::uint64_t>& values);
// A Unicode Path block for the name bytes `name`: version 1 and their CRC-32 unless told others.
std::string UnicodePathBlock(const std::string& name, const std::string& unicodeName,
                             std::optional<std::uint32_t> nameCrc = std::nullopt,
                             std::uint8_t version = 1);

// DOS date/time from calendar fields.
std::uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace ziptest
