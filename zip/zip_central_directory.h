#pragma once
// The lower layer of the ZIP support: an open archive file, its end record, a cursor over the
// central directory, the local header check and one entry's data stream (stored or deflated,
// optionally with traditional encryption). Operations answer status values: 0 or negative.
//
// Only single-disk archives with the basic 16/32-bit fields are read: a ZIP64 archive (a locator
// that points at a ZIP64 end record, or a record with escape values and a ZIP64 extra block) is
// refused at open; an escape value anywhere else is the count or size it reads as. Archives may be
// preceded by other data (a prefix), whose length shifts every offset found in the archive. An
// archive whose entries share or overlap their bytes (one entry's data reached through many
// records, as zip bombs do) or reach into the central directory is refused at open, before anything
// is extracted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

struct inflate_state;

namespace zip {

// Status values of the reader. ReadEntry also passes zlib's negative status values through (where
// the build inflates with ISA-L, its failures are given as the values zlib gives for them).
enum ZipStatus : int {
  kZipOk = 0,                 // done
  kZipInputFailed = -1,       // the file cannot seek, or a read failed or came back short
  kZipEndOfList = -100,       // there is no next entry
  kZipBadArgument = -102,     // no valid current record, no open entry stream, or a bad argument
  kZipBadArchive = -103,      // a signature, count, disk number or local/central check failed
  kZipOutOfMemory = -104,     // the entry stream could not be allocated
  kZipCrcMismatch = -105,     // the entry's data does not have the CRC-32 of its record
  kZipPasswordFailed = -106,  // the check byte of an encrypted entry does not match
};

// One central directory record, each field widened to 32 bits.
struct ZipCentralRecord {
  std::uint32_t versionMadeBy = 0;
  std::uint32_t versionNeeded = 0;
  std::uint32_t flags = 0;
  std::uint32_t method = 0;
  std::uint32_t dosDateTime = 0;  // DOS time in the low 16 bits, DOS date in the high 16 bits
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint32_t nameLength = 0;
  std::uint32_t extraLength = 0;
  std::uint32_t commentLength = 0;
  std::uint32_t diskNumberStart = 0;
  std::uint32_t internalAttributes = 0;
  std::uint32_t externalAttributes = 0;
};

// Where CheckLocalHeader found the current entry's local extra field and data.
struct ZipLocalLayout {
  std::uint64_t extraPosition = 0;  // file position of the local extra field
  std::uint32_t extraLength = 0;
  std::uint64_t dataPosition = 0;  // file position of the entry's first data byte
};

class ZipEntryStream;

class ZipCentralDirectory {
 public:
  // Opens the archive at `path` (a system path) positioned on its first entry; null when the
  // file cannot be opened, holds no readable end record, or its central directory does not hold
  // exactly the records the end record counts, with entries that fit between each other. Then
  // `cause`, where given, says why, as words to follow "the archive".
  static std::unique_ptr<ZipCentralDirectory> Open(std::u16string_view path,
                                                   std::string* cause = nullptr);
  // The same for an archive already open (read at offsets of its own; the file is taken over).
  static std::unique_ptr<ZipCentralDirectory> Open(platform::File file,
                                                   std::string* cause = nullptr);
  ~ZipCentralDirectory();
  ZipCentralDirectory(const ZipCentralDirectory&) = delete;
  ZipCentralDirectory& operator=(const ZipCentralDirectory&) = delete;

  // Closes the open entry stream, if any, and the file. Later operations answer
  // kZipBadArgument (or kZipInputFailed for ReadBytesAt).
  void Close();

  std::uint32_t EntryCount() const { return entryCount_; }
  std::uint32_t CurrentIndex() const { return currentIndex_; }
  // The byte count before the archive proper (a self-extractor stub, for instance).
  std::uint64_t PrefixLength() const { return prefixLength_; }

  // Moves to the first entry and reads its record.
  int Rewind();
  // Moves to the next entry and reads its record; kZipEndOfList on the last entry or when the
  // current record is not valid (the cursor then stays).
  int Advance();
  // Moves to entry `index`: rewinds when it lies behind the cursor, then advances. Ascending
  // indexes cost one record read each.
  int MoveTo(std::uint32_t index);

  // Reads the current record again, with its name into `nameBuffer` (NUL-terminated) when one is
  // given. A name of `nameBufferSize` bytes or more is refused (kZipBadArgument) rather than
  // shortened into a different name.
  int ReadRecord(ZipCentralRecord* record, char* nameBuffer, std::size_t nameBufferSize);

  // Checks the current entry's local header against its central record and tells where its
  // extra field and data lie.
  int CheckLocalHeader(ZipLocalLayout* layout);

  // Reads the current record's own extra field (the central copy); `extra` then views its bytes
  // until the next call.
  int ReadCentralExtra(std::span<const std::uint8_t>* extra);

  // Reads exactly `count` bytes at file position `position`.
  int ReadBytesAt(std::uint64_t position, std::size_t count, void* buffer);

  // Opens the current entry's data stream (closing one still open). The password is the bytes
  // of the traditional encryption's password; the system always passes the empty one.
  int OpenEntry(std::string_view password);
  // Delivers up to `length` bytes of the entry's uncompressed data. Answers the count (0 or
  // more) or a negative status; *reachedEnd tells whether the entry's end was reached.
  int ReadEntry(void* buffer, std::uint32_t length, bool* reachedEnd);
  // Closes the stream: kZipCrcMismatch when all data was delivered and its CRC-32 differs from
  // the record's, otherwise kZipOk (also with no stream open).
  int CloseEntry();

 private:
  ZipCentralDirectory() = default;
  bool FindEndRecord(std::uint64_t* position);
  bool ReadEndRecord(std::uint64_t position);
  // Whether a ZIP64 locator before the end record at `endPosition` points at a ZIP64 end record.
  bool HasZip64EndRecord(std::uint64_t endPosition);
  // Walks the records and checks that the central directory holds exactly the end record's count
  // of them and nothing more, and that each entry's local header and data lie apart from every
  // other's and before the central directory; keeps the entries' starts. Where it refuses, the
  // cause is in openCause_.
  bool CheckEntryLayout();
  int ReadRecordAt(std::uint64_t offset, ZipCentralRecord* record, std::uint32_t* localOffset,
                   char* nameBuffer, std::size_t nameBufferSize);
  // Reads exactly `count` bytes at `position`, from a read window when they lie in one.
  bool ReadExact(std::uint64_t position, void* buffer, std::size_t count);
  // Reads the entry's next compressed chunk when its input is used up, decrypting it and
  // checking the encryption header; kZipOk or the failure.
  int RefillInput(ZipEntryStream& s);
  // Inflates up to `capacity` bytes of the entry into `out` (fewer only on failure or at the
  // stream's end), adding them to the CRC-32; kZipOk or the failure met.
  int InflateInto(ZipEntryStream& s, std::uint8_t* out, std::uint32_t capacity,
                  std::uint32_t* produced);
  // Reads up to `count` bytes at `position` from the file itself.
  bool ReadFromFile(std::uint64_t position, void* buffer, std::size_t count, std::size_t* got);

  // Two windows of the file kept in memory: one tends to hold the central directory, the other
  // the local headers and small entries, so that walking an archive of many small entries costs
  // a read per 16 KiB rather than several per entry. The archive does not change while open.
  struct ReadWindow {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint64_t start = 0;
    std::size_t length = 0;
    std::uint64_t lastUse = 0;
  };

  platform::File file_;
  ReadWindow windows_[2];
  std::uint64_t windowUses_ = 0;
  std::uint32_t entryCount_ = 0;
  std::uint32_t centralSize_ = 0;
  std::uint32_t centralOffset_ = 0;
  std::uint64_t prefixLength_ = 0;

  std::uint32_t currentIndex_ = 0;
  std::uint64_t cursorOffset_ = 0;  // of the current record, before the prefix shift
  bool recordValid_ = false;
  ZipCentralRecord record_;
  std::uint32_t localHeaderOffset_ = 0;
  std::vector<std::uint32_t> entryStarts_;  // local header offsets in ascending order
  std::vector<std::uint8_t> centralExtra_;  // the extra field ReadCentralExtra read last
  std::string openCause_;                   // why the layout check refused the archive

  std::unique_ptr<ZipEntryStream> stream_;
  // Inflated data of the open entry not yet handed out; made on first need and kept for the
  // following entries.
  std::unique_ptr<std::uint8_t[]> staging_;
  // ISA-L's inflater state, where the build has it: made on first need (about 85 KiB) and kept
  // for the following entries, each of which starts it anew.
  struct InflaterDeleter {
    void operator()(inflate_state* inflater) const;
  };
  std::unique_ptr<inflate_state, InflaterDeleter> inflater_;
};

}  // namespace zip
