/*
 * Builds ZIP archives byte by byte for tests, with every field settable so that records can
 * disagree. BuildZip walks the entries once, appending each local header and body to the output
 * while collecting the matching central records in a separate string. It then appends that central
 * directory, an optional ZIP64 end record with its locator, and the end record. The block helpers
 * produce extra-field bytes for an entry's localExtra or centralExtra, and zlib supplies the
 * deflate and CRC-32 used for bodies, checks and encryption.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <cstring>

namespace ziptest {
namespace {

// Little-endian: Put16(out, 0x1234) appends 0x34 then 0x12, and bits above the low 16 are dropped.
void Put16(std::string* out, std::uint32_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}

void Put32(std::string* out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

void Put64(std::string* out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Key state of the traditional ZIP cipher: Update folds each byte into the three keys through the
// CRC table, and Stream derives the next keystream byte from k2 without changing the state.
struct Keys {
  std::uint32_t k0 = 305419896, k1 = 591751049, k2 = 878082192;
  void Update(std::uint8_t c) {
    const z_crc_t* t = get_crc_table();
    k0 = static_cast<std::uint32_t>(t[(k0 ^ c) & 0xff]) ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xff)) * 134775813u + 1;
    k2 = static_cast<std::uint32_t>(t[(k2 ^ (k1 >> 24)) & 0xff]) ^ (k2 >> 8);
  }
  std::uint8_t Stream() const {
    const std::uint32_t temp = (k2 | 2) & 0xffff;
    return static_cast<std::uint8_t>(((temp * (temp ^ 1)) >> 8) & 0xff);
  }
};

std::string Encrypt(const std::string& password, std::uint8_t checkByte, const std::string& body) {
  Keys keys;
  for (const char c : password) keys.Update(static_cast<std::uint8_t>(c));
  std::string plain;
  // The 11 filler bytes of the 12-byte encryption header are fixed rather than random, so the same
  // inputs always give the same archive bytes; the twelfth is the check byte a reader compares
  // after decrypting the header.
  for (int i = 0; i < 11; ++i) plain.push_back(static_cast<char>(0x35 + 17 * i));
  plain.push_back(static_cast<char>(checkByte));
  plain += body;
  std::string out;
  for (const char c : plain) {
    const auto p = static_cast<std::uint8_t>(c);
    // Each byte is masked with the current keystream byte and the keys then advance on the plain
    // byte, so a reader stays in step only by replaying the same password and header.
    out.push_back(static_cast<char>(p ^ keys.Stream()));
    keys.Update(p);
  }
  return out;
}

}  // namespace

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  // Window bits of -15 give raw deflate with no zlib header or trailer, which is the form ZIP
  // bodies hold.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t Crc32(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string TimestampBlock(std::uint8_t flags, const std::vector<std::int32_t>& seconds) {
  std::string data(1, static_cast<char>(flags));
  for (const std::int32_t s : seconds) Put32(&data, static_cast<std::uint32_t>(s));
  return ExtraBlock(0x5455, data);
}

std::string ExtraBlock(std::uint16_t id, const std::string& data) {
  std::string out;
  Put16(&out, id);
  Put16(&out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

std::string Zip64Block(const std::vector<std::uint64_t>& values) {
  std::string data;
  for (const std::uint64_t v : values) Put64(&data, v);
  return ExtraBlock(0x0001, data);
}

// The CRC-32 covers the raw name bytes, so passing nameCrc lets a test make the block disagree
// with the name it describes.
std::string UnicodePathBlock(const std::string& name, const std::string& unicodeName,
                             std::optional<std::uint32_t> nameCrc, std::uint8_t version) {
  std::string data(1, static_cast<char>(version));
  Put32(&data, nameCrc.value_or(Crc32(name)));
  return ExtraBlock(0x7075, data + unicodeName);
}

// Seconds are stored halved, so 31 becomes 15 and reads back as 30, and years count from 1980. No
// field is range-checked, so a month of 16 spills into the year bits.
std::uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

std::string BuildZip(const TestArchive& archive) {
  std::string out = archive.prefix;
  std::string central;
  std::vector<std::uint32_t> localOffsets;
  for (const TestEntry& e : archive.entries) {
    std::string body = e.method == 8 ? RawDeflate(e.data) : e.data;
    const std::uint32_t crc = e.crc32.value_or(Crc32(e.data));
    std::uint16_t flags = e.flags;
    if (e.password) {
      flags |= 1;
      // With the data-descriptor flag bit 3 set, the check byte is the high byte of the time half
      // of dosDateTime; otherwise it is the CRC's high byte.
      const std::uint8_t check = (flags & 8) != 0 ? static_cast<std::uint8_t>(e.dosDateTime >> 8)
                                                  : static_cast<std::uint8_t>(crc >> 24);
      body = Encrypt(*e.password, check, body);
    }
    // storedBytes replaces the body after compression and encryption, and the compressed size
    // defaults to the final body length, so overriding the bytes also changes that size unless
    // compressedSize is set.
    if (e.storedBytes) body = *e.storedBytes;
    const std::uint32_t compressed =
        e.compressedSize.value_or(static_cast<std::uint32_t>(body.size()));
    const std::uint32_t uncompressed =
        e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));
    // Offsets are counted from the end of the prefix, so with a prefix they miss the real
    // positions by its length. A sharing entry reuses an earlier entry's offset, and at() throws
    // when the index is not that of an earlier entry.
    const auto localOffset = e.sharesDataOf
                                 ? localOffsets.at(*e.sharesDataOf)
                                 : static_cast<std::uint32_t>(out.size() - archive.prefix.size());
    localOffsets.push_back(localOffset);
    if (!e.sharesDataOf) {
      Put32(&out, 0x04034b50);
      Put16(&out, 20);
      Put16(&out, flags);
      Put16(&out, e.localMethod.value_or(e.method));
      Put32(&out, e.dosDateTime);
      Put32(&out, e.zeroLocalSizes ? 0 : crc);
      Put32(&out, e.zeroLocalSizes ? 0 : compressed);
      Put32(&out, e.zeroLocalSizes ? 0 : uncompressed);
      Put16(&out, e.localNameLength.value_or(static_cast<std::uint16_t>(e.name.size())));
      Put16(&out, static_cast<std::uint32_t>(e.localExtra.size()));
      out += e.name + e.localExtra + body;
    }

    Put32(&central, 0x02014b50);
    Put16(&central, e.versionMadeBy);
    Put16(&central, 20);
    Put16(&central, flags);
    Put16(&central, e.method);
    Put32(&central, e.dosDateTime);
    Put32(&central, crc);
    Put32(&central, compressed);
    Put32(&central, uncompressed);
    Put16(&central, static_cast<std::uint32_t>(e.name.size()));
    Put16(&central, static_cast<std::uint32_t>(e.centralExtra.size()));
    Put16(&central, static_cast<std::uint32_t>(e.comment.size()));
    Put16(&central, 0);
    Put16(&central, 0);
    Put32(&central, e.externalAttributes);
    Put32(&central, localOffset);
    central += e.name + e.centralExtra + e.comment;
  }
  const auto centralOffset = static_cast<std::uint32_t>(out.size() - archive.prefix.size());
  out += central;
  // Counts above 65535 wrap in the end record's 16-bit fields, while the ZIP64 record carries the
  // full count.
  const auto count = static_cast<std::uint16_t>(archive.entries.size());
  if (archive.zip64End) {
    const auto zip64Offset = static_cast<std::uint64_t>(out.size() - archive.prefix.size());
    Put32(&out, 0x06064b50);
    Put64(&out, 44);  // the size of the rest of the record
    Put16(&out, 0x032d);
    Put16(&out, 45);
    Put32(&out, 0);
    Put32(&out, 0);
    Put64(&out, archive.entries.size());
    Put64(&out, archive.entries.size());
    Put64(&out, central.size());
    Put64(&out, centralOffset);
    Put32(&out, 0x07064b50);
    Put32(&out, 0);
    // The locator points at the ZIP64 end record unless overridden, and declares one disk in
    // total.
    Put64(&out, archive.zip64LocatorOffset.value_or(zip64Offset));
    Put32(&out, 1);
  }
  Put32(&out, 0x06054b50);
  Put16(&out, archive.disk);
  Put16(&out, archive.centralDisk);
  Put16(&out, archive.entriesOnDisk.value_or(count));
  Put16(&out, archive.entriesTotal.value_or(count));
  Put32(&out, archive.centralSize.value_or(static_cast<std::uint32_t>(central.size())));
  Put32(&out, archive.centralOffset.value_or(centralOffset));
  Put16(&out, static_cast<std::uint32_t>(archive.comment.size()));
  out += archive.comment;
  return out;
}

TestEntry Entry(const std::string& name, const std::string& data, std::uint16_t method) {
  TestEntry entry;
  entry.name = name;
  entry.data = data;
  entry.method = method;
  return entry;
}

TestEntry Deflated(const std::string& name, const std::string& data) {
  return Entry(name, data, 8);
}

TestEntry Folder(const std::string& name) {
  TestEntry entry = Entry(name, "");
  // A Unix folder mode in the high 16 bits, plus the DOS directory attribute bit in the low byte.
  entry.externalAttributes = (040755u << 16) | 0x10;
  return entry;
}

}  // namespace ziptest
