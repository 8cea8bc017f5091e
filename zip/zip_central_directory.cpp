#include "zip/zip_central_directory.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "zip/byte_cursor.h"
#include "zip/zip_format.h"

namespace zip {

namespace fmt = format;

namespace {

constexpr std::uint32_t kReadBufferSize = 16384;
// Deflated data that does not fit the caller's buffer is inflated ahead into a staging area of
// this size and handed out from there. zlib's cost per inflate() call (the copy into its sliding
// window, matches reaching back into that window, leaving and re-entering its fast loop) is
// large when each call may produce only a small buffer's worth; a call per 256 KiB keeps it small.
constexpr std::uint32_t kStagingSize = 262144;

// The three keys of the traditional encryption, kept while an encrypted entry is read.
struct CipherKeys {
  std::uint32_t key0 = fmt::kCipherKey0;
  std::uint32_t key1 = fmt::kCipherKey1;
  std::uint32_t key2 = fmt::kCipherKey2;

  void Update(std::uint8_t plain, const z_crc_t* table) {
    key0 = static_cast<std::uint32_t>(table[(key0 ^ plain) & 0xff]) ^ (key0 >> 8);
    key1 = (key1 + (key0 & 0xff)) * fmt::kCipherMultiplier + 1;
    key2 = static_cast<std::uint32_t>(table[(key2 ^ (key1 >> 24)) & 0xff]) ^ (key2 >> 8);
  }
  std::uint8_t Decrypt(std::uint8_t cipher, const z_crc_t* table) {
    const std::uint32_t temp = (key2 | 2) & 0xffff;
    const auto plain = static_cast<std::uint8_t>(cipher ^ (((temp * (temp ^ 1)) >> 8) & 0xff));
    Update(plain, table);
    return plain;
  }
};

}  // namespace

// The data stream of the one entry being read.
class ZipEntryStream {
 public:
  ~ZipEntryStream() {
    if (inflateReady) inflateEnd(&inflater);
  }

  std::unique_ptr<std::uint8_t[]> buffer;  // kReadBufferSize bytes of compressed input
  std::uint32_t inputStart = 0;            // first unused byte in `buffer`
  std::uint32_t inputAvailable = 0;        // unused bytes in `buffer`
  std::uint64_t nextPosition = 0;          // file position of the next compressed byte
  std::uint32_t compressedLeft = 0;
  std::uint32_t uncompressedLeft = 0;  // not yet delivered to the caller
  std::uint32_t method = 0;
  std::uint32_t stagedStart = 0;  // inflated bytes waiting in the directory's staging area
  std::uint32_t stagedAvailable = 0;
  std::uint32_t inflatedLeft = 0;  // not yet produced by the inflater
  int pendingStatus = kZipOk;      // a failure met while inflating ahead of the caller
  z_stream inflater{};
  bool inflateReady = false;
  int inflateInitStatus = Z_OK;
  std::uint32_t crc = 0;
  std::uint32_t expectedCrc = 0;
  bool encrypted = false;
  CipherKeys keys;
  const z_crc_t* crcTable = nullptr;
  std::uint32_t headerLeft = 0;
  std::uint8_t checkByte = 0;
};

std::unique_ptr<ZipCentralDirectory> ZipCentralDirectory::Open(std::u16string_view path) {
  std::unique_ptr<ZipCentralDirectory> archive(new (std::nothrow) ZipCentralDirectory);
  if (!archive) return nullptr;
  archive->file_ = platform::File::OpenRead(path, platform::ShareMode::Read);
  if (!archive->file_.IsOpen()) return nullptr;
  if (!archive->file_.CanSeek() || archive->file_.Position() < 0) return nullptr;

  std::uint64_t endPosition = 0;
  if (!archive->FindEndRecord(&endPosition) || !archive->ReadEndRecord(endPosition) ||
      !archive->CheckEntryLayout()) {
    return nullptr;  // the file closes with the object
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
  // A ZIP64 archive keeps its true counts and offsets elsewhere: read as they stand here they
  // would put every entry in the wrong place.
  std::uint8_t locator[4];
  if (position >= fmt::kZip64LocatorSize &&
      ReadExact(position - fmt::kZip64LocatorSize, locator, sizeof locator) &&
      ByteCursor(locator).U32At(0) == fmt::kZip64LocatorSignature) {
    return false;
  }
  if (entriesTotal == fmt::kZip64Escape16 || centralSize_ == fmt::kZip64Escape32 ||
      centralOffset_ == fmt::kZip64Escape32) {
    return false;
  }
  // Added in 64 bits: a 32-bit sum could wrap around and pass.
  const std::uint64_t centralEnd = std::uint64_t{centralOffset_} + centralSize_;
  if (position < centralEnd) return false;
  entryCount_ = entriesTotal;
  prefixLength_ = position - centralEnd;
  return true;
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
  for (int status = Rewind(); status == kZipOk; status = Advance()) {
    if (record_.compressedSize == fmt::kZip64Escape32 ||
        record_.uncompressedSize == fmt::kZip64Escape32 ||
        localHeaderOffset_ == fmt::kZip64Escape32) {
      return false;  // sizes or offset in a ZIP64 extra field
    }
    extents.push_back({localHeaderOffset_, std::uint64_t{localHeaderOffset_} + fmt::kLocalSize +
                                               record_.nameLength + record_.compressedSize});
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

int ZipCentralDirectory::CheckLocalHeader(ZipLocalLayout* layout) {
  if (!recordValid_ || layout == nullptr) return kZipBadArgument;
  const std::uint64_t position = std::uint64_t{localHeaderOffset_} + prefixLength_;
  std::uint8_t raw[fmt::kLocalSize];
  if (!ReadExact(position, raw, sizeof raw)) return kZipInputFailed;
  ByteCursor in(raw);
  if (in.U32At(0) != fmt::kLocalSignature) return kZipBadArchive;
  const std::uint32_t flags = in.U16At(fmt::kLocalFlags);
  const std::uint32_t method = in.U16At(fmt::kLocalMethod);
  if (method != record_.method || (method != fmt::kMethodStored && method != fmt::kMethodDeflate)) {
    return kZipBadArchive;
  }
  if ((flags & fmt::kFlagDataDescriptor) == 0 &&
      (in.U32At(fmt::kLocalCrc32) != record_.crc32 ||
       in.U32At(fmt::kLocalCompressedSize) != record_.compressedSize ||
       in.U32At(fmt::kLocalUncompressedSize) != record_.uncompressedSize)) {
    return kZipBadArchive;
  }
  if (in.U16At(fmt::kLocalNameLength) != record_.nameLength) return kZipBadArchive;
  const std::uint32_t extraLength = in.U16At(fmt::kLocalExtraLength);
  if (!in.Ok()) return kZipInputFailed;

  layout->extraPosition = position + fmt::kLocalSize + record_.nameLength;
  layout->extraLength = extraLength;
  layout->dataPosition = layout->extraPosition + extraLength;
  return kZipOk;
}

int ZipCentralDirectory::ReadBytesAt(std::uint64_t position, std::size_t count, void* buffer) {
  if (count == 0) return file_.IsOpen() ? kZipOk : kZipInputFailed;
  return ReadExact(position, buffer, count) ? kZipOk : kZipInputFailed;
}

int ZipCentralDirectory::OpenEntry(std::string_view password) {
  if (!recordValid_) return kZipBadArgument;
  stream_.reset();
  ZipLocalLayout layout;
  if (CheckLocalHeader(&layout) != kZipOk) return kZipBadArchive;
  // The local extra field must not push the data into the next entry or the central directory.
  const auto next = std::upper_bound(entryStarts_.begin(), entryStarts_.end(), localHeaderOffset_);
  const std::uint64_t limit = next != entryStarts_.end() ? *next : centralOffset_;
  if (layout.dataPosition - prefixLength_ + record_.compressedSize > limit) return kZipBadArchive;

  std::unique_ptr<ZipEntryStream> stream(new (std::nothrow) ZipEntryStream);
  if (!stream) return kZipOutOfMemory;
  stream->buffer.reset(new (std::nothrow) std::uint8_t[kReadBufferSize]);
  if (!stream->buffer) return kZipOutOfMemory;

  stream->method = record_.method;
  if (stream->method == fmt::kMethodDeflate) {
    stream->inflateInitStatus = inflateInit2(&stream->inflater, -MAX_WBITS);
    stream->inflateReady = stream->inflateInitStatus == Z_OK;
  }
  stream->crc = 0;
  stream->expectedCrc = record_.crc32;
  stream->compressedLeft = record_.compressedSize;
  stream->uncompressedLeft = record_.uncompressedSize;
  stream->inflatedLeft = record_.uncompressedSize;
  stream->nextPosition = layout.dataPosition;

  if ((record_.flags & fmt::kFlagEncrypted) != 0) {
    stream->encrypted = true;
    stream->crcTable = get_crc_table();
    for (const char c : password)
      stream->keys.Update(static_cast<std::uint8_t>(c), stream->crcTable);
    stream->headerLeft = fmt::kEncryptionHeaderSize;
    stream->checkByte = (record_.flags & fmt::kFlagDataDescriptor) != 0
                            ? static_cast<std::uint8_t>((record_.dosDateTime >> 8) & 0xff)
                            : static_cast<std::uint8_t>(record_.crc32 >> 24);
  }
  stream_ = std::move(stream);
  return kZipOk;
}

int ZipCentralDirectory::RefillInput(ZipEntryStream& s) {
  if (s.inputAvailable == 0 && s.compressedLeft > 0) {
    const std::uint32_t chunk = std::min(kReadBufferSize, s.compressedLeft);
    if (!ReadExact(s.nextPosition, s.buffer.get(), chunk)) return kZipInputFailed;
    s.nextPosition += chunk;
    s.compressedLeft -= chunk;
    s.inputStart = 0;
    s.inputAvailable = chunk;
    if (s.encrypted) {
      for (std::uint32_t i = 0; i < chunk; ++i) {
        s.buffer[i] = s.keys.Decrypt(s.buffer[i], s.crcTable);
      }
    }
  }
  if (s.headerLeft > 0 && s.inputAvailable > 0) {
    const std::uint32_t take = std::min(s.headerLeft, s.inputAvailable);
    const std::uint8_t last = s.buffer[s.inputStart + take - 1];
    s.inputStart += take;
    s.inputAvailable -= take;
    s.headerLeft -= take;
    if (s.headerLeft == 0 && last != s.checkByte) return kZipPasswordFailed;
  }
  return kZipOk;
}

int ZipCentralDirectory::InflateInto(ZipEntryStream& s, std::uint8_t* out, std::uint32_t capacity,
                                     std::uint32_t* produced) {
  *produced = 0;
  int status = kZipOk;
  while (*produced < capacity) {
    status = RefillInput(s);
    if (status != kZipOk) break;
    if (s.inputAvailable == 0 && s.compressedLeft > 0) continue;  // the header took the chunk
    if (!s.inflateReady) {
      status = s.inflateInitStatus != Z_OK ? s.inflateInitStatus : Z_STREAM_ERROR;
      break;
    }
    s.inflater.next_in = s.buffer.get() + s.inputStart;
    s.inflater.avail_in = s.inputAvailable;
    s.inflater.next_out = out + *produced;
    s.inflater.avail_out = capacity - *produced;
    const int inflated = inflate(&s.inflater, Z_SYNC_FLUSH);
    const std::uint32_t made = capacity - *produced - s.inflater.avail_out;
    const std::uint32_t consumed = s.inputAvailable - s.inflater.avail_in;
    s.inputStart += consumed;
    s.inputAvailable -= consumed;
    s.inflatedLeft -= made;
    *produced += made;
    if (inflated == Z_STREAM_END || s.inflatedLeft == 0) {
      // A stream that ends before the entry's size is reached is a truncated entry.
      if (s.inflatedLeft > 0) status = Z_DATA_ERROR;
      break;
    }
    if (inflated != Z_OK) {
      status = inflated < 0 ? inflated : Z_DATA_ERROR;
      break;
    }
  }
  s.crc = static_cast<std::uint32_t>(crc32(s.crc, out, *produced));
  return status;
}

int ZipCentralDirectory::ReadEntry(void* buffer, std::uint32_t length, bool* reachedEnd) {
  bool endStorage = false;
  bool& end = reachedEnd != nullptr ? *reachedEnd : endStorage;
  end = false;
  if (!stream_ || (buffer == nullptr && length > 0)) return kZipBadArgument;
  if (length == 0) return 0;
  ZipEntryStream& s = *stream_;
  if (s.uncompressedLeft == 0) {
    end = true;
    return 0;
  }
  // Counts stay below 2^31 so that they fit the int result.
  std::uint32_t room = std::min({length, s.uncompressedLeft, std::uint32_t{INT32_MAX}});
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t delivered = 0;

  if (s.method == fmt::kMethodDeflate) {
    while (room > 0) {
      if (s.stagedAvailable > 0) {
        const std::uint32_t copy = std::min(room, s.stagedAvailable);
        std::memcpy(out, staging_.get() + s.stagedStart, copy);
        s.stagedStart += copy;
        s.stagedAvailable -= copy;
        s.uncompressedLeft -= copy;
        room -= copy;
        out += copy;
        delivered += copy;
        continue;
      }
      // A failure found while inflating ahead is answered once the bytes before it are out.
      if (s.pendingStatus != kZipOk) {
        if (delivered > 0) break;
        return s.pendingStatus;
      }
      std::uint32_t produced = 0;
      if (room >= kStagingSize || room == s.inflatedLeft) {
        // The rest of the entry, or a staging area's worth, fits: no detour.
        s.pendingStatus = InflateInto(s, out, room, &produced);
        s.uncompressedLeft -= produced;
        room -= produced;
        out += produced;
        delivered += produced;
      } else {
        if (!staging_) staging_.reset(new (std::nothrow) std::uint8_t[kStagingSize]);
        if (!staging_) return kZipOutOfMemory;
        s.pendingStatus =
            InflateInto(s, staging_.get(), std::min(kStagingSize, s.inflatedLeft), &produced);
        s.stagedStart = 0;
        s.stagedAvailable = produced;
      }
      if (produced == 0 && s.pendingStatus == kZipOk) return Z_STREAM_ERROR;  // no progress
    }
    if (s.uncompressedLeft == 0) end = true;
    return static_cast<int>(delivered);
  }

  while (room > 0) {
    if (!s.encrypted && s.inputAvailable == 0 && s.compressedLeft > 0) {
      // Plain stored data goes straight into the caller's buffer, in the same chunk sizes.
      const std::uint32_t chunk = std::min({kReadBufferSize, s.compressedLeft, room});
      if (!ReadExact(s.nextPosition, out, chunk)) return kZipInputFailed;
      s.nextPosition += chunk;
      s.compressedLeft -= chunk;
      s.crc = static_cast<std::uint32_t>(crc32(s.crc, out, chunk));
      s.uncompressedLeft -= chunk;
      room -= chunk;
      out += chunk;
      delivered += chunk;
      if (s.uncompressedLeft == 0) end = true;
      continue;
    }
    const int status = RefillInput(s);
    if (status != kZipOk) return status;
    if (s.inputAvailable == 0 && s.compressedLeft > 0) continue;

    const std::uint32_t copy = std::min(room, s.inputAvailable);
    if (copy == 0) break;  // the data ended early: the caller sees 0 bytes without the end
    std::memcpy(out, s.buffer.get() + s.inputStart, copy);
    s.crc = static_cast<std::uint32_t>(crc32(s.crc, out, copy));
    s.inputStart += copy;
    s.inputAvailable -= copy;
    s.uncompressedLeft -= copy;
    room -= copy;
    out += copy;
    delivered += copy;
    if (s.uncompressedLeft == 0) end = true;
  }
  return static_cast<int>(delivered);
}

int ZipCentralDirectory::CloseEntry() {
  if (!stream_) return kZipOk;
  const bool mismatch = stream_->uncompressedLeft == 0 && stream_->crc != stream_->expectedCrc;
  stream_.reset();
  return mismatch ? kZipCrcMismatch : kZipOk;
}

}  // namespace zip
