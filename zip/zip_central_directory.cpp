#include "zip/zip_central_directory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "zip/byte_cursor.h"
#include "zip/zip_entry_stream.h"
#include "zip/zip_format.h"

// The archive's records: the end record, the central directory and its cursor, the layout check.
// Entry data (local headers, inflate, decryption) is in zip_entry_data.cpp.

namespace zip {

std::unique_ptr<ZipCentralDirectory> ZipCentralDirectory::Open(std::u16string_view path,
                                                               std::string* cause) {
  return Open(platform::File::OpenRead(path, platform::ShareMode::Read), cause);
}

std::unique_ptr<ZipCentralDirectory> ZipCentralDirectory::Open(platform::File file,
                                                               std::string* cause) {
  if (cause != nullptr) *cause = "it cannot be read";
  if (!file.IsOpen()) return nullptr;
  std::unique_ptr<ZipCentralDirectory> archive(new (std::nothrow) ZipCentralDirectory);
  if (!archive) return nullptr;
  archive->file_ = std::move(file);
  if (!archive->file_.CanSeek() || archive->file_.Position() < 0) return nullptr;

  std::uint64_t endPosition = 0;
  if (!archive->FindEndRecord(&endPosition)) {
    if (cause != nullptr) *cause = "it has no end of central directory record";
    return nullptr;  // the file closes with the object
  }
  if (!archive->ReadEndRecord(endPosition)) {
    if (cause != nullptr) *cause = "its end of central directory record cannot be used";
    return nullptr;
  }
  archive->openCause_ = "an entry's data reaches into the next entry or the central directory";
  if (!archive->CheckEntryLayout()) {
    if (cause != nullptr) *cause = archive->openCause_;
    return nullptr;
  }
  archive->Rewind();
  return archive;
}

ZipCentralDirectory::~ZipCentralDirectory() {
  Close();
}

void ZipCentralDirectory::Close() {
  stream_.reset();
  staging_.reset();
  inflater_.reset();
  entryStarts_.clear();
  file_.Close();
  recordValid_ = false;
  entryCount_ = 0;
}

bool ZipCentralDirectory::ReadFromFile(std::uint64_t position, void* buffer, std::size_t count,
                                       std::size_t* got) {
  *got = 0;
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return file_.ReadAt(static_cast<std::int64_t>(position), buffer, count, got);
}

bool ZipCentralDirectory::ReadExact(std::uint64_t position, void* buffer, std::size_t count) {
  if (!file_.IsOpen()) return false;
  for (ReadWindow& window : windows_) {
    if (window.length > 0 && position >= window.start && position - window.start <= window.length &&
        count <= window.length - (position - window.start)) {
      std::memcpy(buffer, window.bytes.get() + (position - window.start), count);
      window.lastUse = ++windowUses_;
      return true;
    }
  }
  std::size_t got = 0;
  ReadWindow& window = windows_[0].lastUse <= windows_[1].lastUse ? windows_[0] : windows_[1];
  if (count < kReadBufferSize && !window.bytes) {
    window.bytes.reset(new (std::nothrow) std::uint8_t[kReadBufferSize]);
  }
  if (count >= kReadBufferSize || !window.bytes) {
    return ReadFromFile(position, buffer, count, &got) && got == count;
  }
  window.length = 0;
  if (!ReadFromFile(position, window.bytes.get(), kReadBufferSize, &got)) return false;
  window.start = position;
  window.length = got;
  window.lastUse = ++windowUses_;
  if (got < count) return false;
  std::memcpy(buffer, window.bytes.get(), count);
  return true;
}

bool ZipCentralDirectory::FindEndRecord(std::uint64_t* position) {
  const std::int64_t size = file_.Size();
  if (size <= 4) return false;
  const auto fileSize = static_cast<std::uint64_t>(size);
  const std::uint64_t searchLength = std::min<std::uint64_t>(fileSize, fmt::kEndSearchLength);
  std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[fmt::kEndSearchWindow]);
  if (!window) return false;

  for (std::uint64_t k = 1;; ++k) {
    const std::uint64_t back = std::min<std::uint64_t>(4 + fmt::kEndSearchStep * k, searchLength);
    const std::uint64_t length = std::min<std::uint64_t>(fmt::kEndSearchWindow, back);
    std::size_t got = 0;
    if (!ReadFromFile(fileSize - back, window.get(), length, &got) || got != length) return false;
    for (std::uint64_t i = length - 4 + 1; i-- > 0;) {
      if (window[i] == 0x50 && window[i + 1] == 0x4B && window[i + 2] == 0x05 &&
          window[i + 3] == 0x06) {
        *position = fileSize - back + i;
        return true;
      }
    }
    if (back == searchLength) return false;
  }
}

bool ZipCentralDirectory::ReadEndRecord(std::uint64_t position) {
  std::uint8_t raw[fmt::kEndSize];
  if (!ReadExact(position, raw, sizeof raw)) return false;
  ByteCursor end(raw);
  const std::uint32_t disk = end.U16At(fmt::kEndDisk);
  const std::uint32_t centralDisk = end.U16At(fmt::kEndCentralDisk);
  const std::uint32_t entriesOnDisk = end.U16At(fmt::kEndEntriesOnDisk);
  const std::uint32_t entriesTotal = end.U16At(fmt::kEndEntriesTotal);
  centralSize_ = end.U32At(fmt::kEndCentralSize);
  centralOffset_ = end.U32At(fmt::kEndCentralOffset);
  if (!end.Ok() || disk != 0 || centralDisk != 0 || entriesOnDisk != entriesTotal) return false;
  // A ZIP64 archive keeps its true counts and offsets in its ZIP64 end record: read as they stand
  // here they would put every entry in the wrong place. Without that record the fields are what
  // they read as, escape values included (an archive of exactly 65,535 entries).
  if (HasZip64EndRecord(position)) return false;
  // Added in 64 bits: a 32-bit sum could wrap around and pass.
  const std::uint64_t centralEnd = std::uint64_t{centralOffset_} + centralSize_;
  if (position < centralEnd) return false;
  entryCount_ = entriesTotal;
  prefixLength_ = position - centralEnd;
  return true;
}

bool ZipCentralDirectory::HasZip64EndRecord(std::uint64_t endPosition) {
  if (endPosition < fmt::kZip64LocatorSize) return false;
  const std::uint64_t locatorPosition = endPosition - fmt::kZip64LocatorSize;
  std::uint8_t locator[fmt::kZip64LocatorSize];
  if (!ReadExact(locatorPosition, locator, sizeof locator)) return false;
  ByteCursor in(locator);
  if (in.U32At(0) != fmt::kZip64LocatorSignature) return false;
  // The locator counts the record's position from the start of the archive proper, so a prefix
  // moves the record away from it; writers put the record just before the locator, where it is
  // looked for as well.
  const std::uint64_t recorded = in.U64At(fmt::kZip64LocatorEndOffset);
  std::uint64_t candidates[2] = {recorded, recorded};
  if (locatorPosition >= fmt::kZip64EndSize && recorded <= locatorPosition - fmt::kZip64EndSize) {
    candidates[1] = locatorPosition - fmt::kZip64EndSize;
  }
  for (const std::uint64_t at : candidates) {
    if (at > locatorPosition || locatorPosition - at < fmt::kZip64EndSize) continue;
    std::uint8_t record[fmt::kZip64EndSize];
    if (!ReadExact(at, record, sizeof record)) continue;
    ByteCursor end(record);
    const std::uint64_t rest = end.U64At(fmt::kZip64EndRecordSize);
    // The whole record, its extensible data included, lies before the locator.
    if (end.U32At(0) == fmt::kZip64EndSignature && rest >= fmt::kZip64EndMinimumRest &&
        rest <= locatorPosition - at - 12) {
      return true;
    }
  }
  return false;
}

int ZipCentralDirectory::ReadCentralExtra(std::span<const std::uint8_t>* extra) {
  if (!recordValid_ || extra == nullptr) return kZipBadArgument;
  centralExtra_.resize(record_.extraLength);
  const std::uint64_t position =
      cursorOffset_ + prefixLength_ + fmt::kCentralSize + record_.nameLength;
  if (!centralExtra_.empty() && !ReadExact(position, centralExtra_.data(), centralExtra_.size())) {
    return kZipInputFailed;
  }
  *extra = centralExtra_;
  return kZipOk;
}

bool ZipCentralDirectory::CheckEntryLayout() {
  // Each entry takes at least its local header, its name and its data; the local extra field
  // is checked when the entry's header is read. Kept as they are read, so memory follows the
  // records the file really holds, not the count it claims.
  struct Extent {
    std::uint32_t start;
    std::uint64_t end;
  };
  std::vector<Extent> extents;
  // The directory, read from its offset for its size, must hold exactly the end record's count
  // of records: a count that falls short would drop the entries beyond it unseen, one that goes
  // beyond would fail only once the entries before the gap had been written.
  std::uint64_t directoryEnd = centralOffset_;
  int status = entryCount_ == 0 ? kZipEndOfList : Rewind();
  for (; status == kZipOk; status = Advance()) {
    directoryEnd = cursorOffset_ + fmt::kCentralSize + record_.nameLength + record_.extraLength +
                   record_.commentLength;
    if (record_.compressedSize == fmt::kZip64Escape32 ||
        record_.uncompressedSize == fmt::kZip64Escape32 ||
        localHeaderOffset_ == fmt::kZip64Escape32 ||
        record_.diskNumberStart == fmt::kZip64Escape16) {
      // With a ZIP64 block the true sizes or offset are there; without one these are the values.
      std::span<const std::uint8_t> extra;
      if (ReadCentralExtra(&extra) != kZipOk || FindExtraBlock(extra, fmt::kExtraZip64Id)) {
        openCause_ = "entry " + std::to_string(currentIndex_) + " needs ZIP64";
        return false;
      }
    }
    extents.push_back({localHeaderOffset_, std::uint64_t{localHeaderOffset_} + fmt::kLocalSize +
                                               record_.nameLength + record_.compressedSize});
  }
  const std::uint64_t centralEnd = std::uint64_t{centralOffset_} + centralSize_;
  if (status != kZipEndOfList) {
    openCause_ = "its central directory holds " + std::to_string(extents.size()) + " readable " +
                 (extents.size() == 1 ? "record" : "records") + ", not the " +
                 std::to_string(entryCount_) + " its end record counts";
    return false;
  }
  if (directoryEnd != centralEnd) {
    openCause_ = "its central directory of " + std::to_string(centralSize_) + " bytes " +
                 (directoryEnd < centralEnd ? "holds more than" : "is too short for") + " the " +
                 std::to_string(entryCount_) + " records its end record counts";
    return false;
  }
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (std::size_t i = 0; i < extents.size(); ++i) {
    const std::uint64_t limit = i + 1 < extents.size() ? extents[i + 1].start : centralOffset_;
    if (extents[i].end > limit) return false;
  }
  entryStarts_.clear();
  entryStarts_.reserve(extents.size());
  for (const Extent& extent : extents) entryStarts_.push_back(extent.start);
  return true;
}

int ZipCentralDirectory::ReadRecordAt(std::uint64_t offset, ZipCentralRecord* record,
                                      std::uint32_t* localOffset, char* nameBuffer,
                                      std::size_t nameBufferSize) {
  std::uint8_t raw[fmt::kCentralSize];
  const std::uint64_t position = offset + prefixLength_;
  if (!ReadExact(position, raw, sizeof raw)) return kZipInputFailed;
  ByteCursor in(raw);
  if (in.U32At(0) != fmt::kCentralSignature) return kZipBadArchive;
  ZipCentralRecord read;
  read.versionMadeBy = in.U16At(fmt::kCentralVersionMadeBy);
  read.versionNeeded = in.U16At(fmt::kCentralVersionNeeded);
  read.flags = in.U16At(fmt::kCentralFlags);
  read.method = in.U16At(fmt::kCentralMethod);
  read.dosDateTime = in.U32At(fmt::kCentralDosDateTime);
  read.crc32 = in.U32At(fmt::kCentralCrc32);
  read.compressedSize = in.U32At(fmt::kCentralCompressedSize);
  read.uncompressedSize = in.U32At(fmt::kCentralUncompressedSize);
  read.nameLength = in.U16At(fmt::kCentralNameLength);
  read.extraLength = in.U16At(fmt::kCentralExtraLength);
  read.commentLength = in.U16At(fmt::kCentralCommentLength);
  read.diskNumberStart = in.U16At(fmt::kCentralDiskStart);
  read.internalAttributes = in.U16At(fmt::kCentralInternalAttributes);
  read.externalAttributes = in.U32At(fmt::kCentralExternalAttributes);
  const std::uint32_t local = in.U32At(fmt::kCentralLocalHeaderOffset);
  if (!in.Ok()) return kZipInputFailed;

  if (nameBuffer != nullptr) {
    // A name that does not fit with its terminator is refused, never cut short.
    if (read.nameLength >= nameBufferSize) return kZipBadArgument;
    if (!ReadExact(position + fmt::kCentralSize, nameBuffer, read.nameLength)) {
      return kZipInputFailed;
    }
    nameBuffer[read.nameLength] = '\0';
  }
  *record = read;
  *localOffset = local;
  return kZipOk;
}

int ZipCentralDirectory::Rewind() {
  cursorOffset_ = centralOffset_;
  currentIndex_ = 0;
  const int status = ReadRecordAt(cursorOffset_, &record_, &localHeaderOffset_, nullptr, 0);
  recordValid_ = status == kZipOk;
  return status;
}

int ZipCentralDirectory::Advance() {
  if (!recordValid_ || std::uint64_t{currentIndex_} + 1 >= entryCount_) return kZipEndOfList;
  cursorOffset_ += std::uint64_t{fmt::kCentralSize} + record_.nameLength + record_.extraLength +
                   record_.commentLength;
  ++currentIndex_;
  const int status = ReadRecordAt(cursorOffset_, &record_, &localHeaderOffset_, nullptr, 0);
  recordValid_ = status == kZipOk;
  return status;
}

int ZipCentralDirectory::MoveTo(std::uint32_t index) {
  if (!file_.IsOpen()) return kZipBadArgument;
  if (index < currentIndex_) Rewind();
  while (currentIndex_ < index) {
    const int status = Advance();
    if (status != kZipOk) return status;
  }
  return kZipOk;
}

int ZipCentralDirectory::ReadRecord(ZipCentralRecord* record, char* nameBuffer,
                                    std::size_t nameBufferSize) {
  if (!recordValid_ || record == nullptr) return kZipBadArgument;
  ZipCentralRecord read;
  std::uint32_t local = 0;
  const int status = ReadRecordAt(cursorOffset_, &read, &local, nameBuffer, nameBufferSize);
  if (status != kZipOk) return status;
  record_ = read;
  localHeaderOffset_ = local;
  *record = read;
  return kZipOk;
}

}  // namespace zip
