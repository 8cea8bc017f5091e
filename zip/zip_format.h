#pragma once
// The ZIP format as the reader sees it: record signatures, fixed record sizes and the offset of
// every field the reader uses, all little-endian. Kept in one place so that the reader's code
// names fields instead of counting bytes.

#include <cstddef>
#include <cstdint>

namespace zip::format {

// End of central directory record.
inline constexpr std::uint32_t kEndSignature = 0x06054b50;  // bytes 'P' 'K' 5 6
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kEndDisk = 4;            // 16-bit: number of this disk
inline constexpr std::size_t kEndCentralDisk = 6;     // 16-bit: disk where the directory starts
inline constexpr std::size_t kEndEntriesOnDisk = 8;   // 16-bit
inline constexpr std::size_t kEndEntriesTotal = 10;   // 16-bit
inline constexpr std::size_t kEndCentralSize = 12;    // 32-bit
inline constexpr std::size_t kEndCentralOffset = 16;  // 32-bit
inline constexpr std::size_t kEndCommentLength = 20;  // 16-bit

// ZIP64 end of central directory locator: when present it lies just before the end record and
// gives the position of the ZIP64 end record, whose 64-bit counts and offsets then stand for the
// end record's. Twenty bytes before an end record may read as a locator by chance (the end of a
// comment or an extra field): only a locator that points at a ZIP64 end record counts.
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;  // bytes 'P' 'K' 6 7
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64LocatorEndOffset = 8;  // 64-bit: position of the ZIP64 end
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;  // bytes 'P' 'K' 6 6
inline constexpr std::size_t kZip64EndSize = 56;       // fixed part; extensible data may follow
inline constexpr std::size_t kZip64EndRecordSize = 4;  // 64-bit: size of the rest of the record
inline constexpr std::uint64_t kZip64EndMinimumRest = kZip64EndSize - 12;
// The values of a 16- or 32-bit field that stand for "in the ZIP64 record". They are escapes
// only where that record is there; elsewhere they are counts and sizes like any other.
inline constexpr std::uint32_t kZip64Escape16 = 0xffff;
inline constexpr std::uint32_t kZip64Escape32 = 0xffffffff;

// The end record must begin within this many bytes of the end of the file (a 22-byte record and
// a comment of up to 65,513 bytes).
inline constexpr std::uint32_t kEndSearchLength = 65535;
// The backwards search reads windows of this size; consecutive windows overlap by the length of
// a signature so that a signature across a window border is still seen.
inline constexpr std::uint32_t kEndSearchWindow = 1028;
inline constexpr std::uint32_t kEndSearchStep = 1024;

// Central directory file header.
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::size_t kCentralSize = 46;  // fixed part; the name, extra and comment follow
inline constexpr std::size_t kCentralVersionMadeBy = 4;        // 16-bit; high byte = host system
inline constexpr std::size_t kCentralVersionNeeded = 6;        // 16-bit
inline constexpr std::size_t kCentralFlags = 8;                // 16-bit
inline constexpr std::size_t kCentralMethod = 10;              // 16-bit
inline constexpr std::size_t kCentralDosDateTime = 12;         // 32-bit: time low, date high
inline constexpr std::size_t kCentralCrc32 = 16;               // 32-bit
inline constexpr std::size_t kCentralCompressedSize = 20;      // 32-bit
inline constexpr std::size_t kCentralUncompressedSize = 24;    // 32-bit
inline constexpr std::size_t kCentralNameLength = 28;          // 16-bit
inline constexpr std::size_t kCentralExtraLength = 30;         // 16-bit
inline constexpr std::size_t kCentralCommentLength = 32;       // 16-bit
inline constexpr std::size_t kCentralDiskStart = 34;           // 16-bit
inline constexpr std::size_t kCentralInternalAttributes = 36;  // 16-bit
inline constexpr std::size_t kCentralExternalAttributes = 38;  // 32-bit
inline constexpr std::size_t kCentralLocalHeaderOffset = 42;   // 32-bit

// Local file header.
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::size_t kLocalSize = 30;              // fixed part; the name and extra follow
inline constexpr std::size_t kLocalVersionNeeded = 4;      // 16-bit
inline constexpr std::size_t kLocalFlags = 6;              // 16-bit
inline constexpr std::size_t kLocalMethod = 8;             // 16-bit
inline constexpr std::size_t kLocalDosDateTime = 10;       // 32-bit
inline constexpr std::size_t kLocalCrc32 = 14;             // 32-bit
inline constexpr std::size_t kLocalCompressedSize = 18;    // 32-bit
inline constexpr std::size_t kLocalUncompressedSize = 22;  // 32-bit
inline constexpr std::size_t kLocalNameLength = 26;        // 16-bit
inline constexpr std::size_t kLocalExtraLength = 28;       // 16-bit

// General-purpose flag bits.
inline constexpr std::uint32_t kFlagEncrypted = 0x0001;
inline constexpr std::uint32_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint32_t kFlagUtf8Name = 0x0800;  // the name is UTF-8, not CP437

// Compression methods the reader supports.
inline constexpr std::uint32_t kMethodStored = 0;
inline constexpr std::uint32_t kMethodDeflate = 8;

// Traditional encryption: the header ahead of the data, and the initial cipher keys.
inline constexpr std::uint32_t kEncryptionHeaderSize = 12;
inline constexpr std::uint32_t kCipherKey0 = 305419896;
inline constexpr std::uint32_t kCipherKey1 = 591751049;
inline constexpr std::uint32_t kCipherKey2 = 878082192;
inline constexpr std::uint32_t kCipherMultiplier = 134775813;

// Extra field blocks: a 16-bit header ID and a 16-bit data size, then the data.
inline constexpr std::size_t kExtraBlockHeaderSize = 4;
// The extended-timestamp block ("UT"): a flags byte, then one 32-bit signed count of seconds
// since 1970-01-01 00:00 UTC per flag set, in flag order.
inline constexpr std::uint16_t kExtraTimestampId = 0x5455;
inline constexpr std::uint8_t kTimestampWrite = 0x1;
inline constexpr std::uint8_t kTimestampAccess = 0x2;
inline constexpr std::uint8_t kTimestampCreation = 0x4;
// The ZIP64 block: the 64-bit values of the record's fields that hold an escape value.
inline constexpr std::uint16_t kExtraZip64Id = 0x0001;
// The Unicode Path block ("up"): a version byte (1), the CRC-32 of the record's name bytes that
// it stands for, then the name in UTF-8. A name changed after the block was written no longer
// has that CRC-32, and the block is then ignored.
inline constexpr std::uint16_t kExtraUnicodePathId = 0x7075;
inline constexpr std::uint8_t kUnicodePathVersion = 1;
inline constexpr std::size_t kUnicodePathCrc32 = 1;  // 32-bit
inline constexpr std::size_t kUnicodePathName = 5;

// Host systems (high byte of version made by) whose external attributes are taken as DOS
// attribute bits in their low byte; 0 is the FAT host that DOS and Windows tools write. Every
// other host is taken to keep a Unix mode in the high 16 bits.
inline constexpr bool HostKeepsDosAttributes(std::uint32_t host) {
  return host == 0 || host == 7 || host == 11 || host == 14;
}
inline constexpr std::uint32_t kDosReadOnly = 0x01;
inline constexpr std::uint32_t kDosHidden = 0x02;
inline constexpr std::uint32_t kDosSystem = 0x04;
inline constexpr std::uint32_t kDosDirectory = 0x10;
inline constexpr std::uint32_t kDosArchive = 0x20;
inline constexpr std::uint32_t kUnixDirectoryBit = 0x40000000;   // S_IFDIR in the high half
inline constexpr std::uint32_t kUnixOwnerWriteBit = 0x00800000;  // S_IWUSR in the high half

}  // namespace zip::format
