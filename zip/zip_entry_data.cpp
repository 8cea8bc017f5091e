#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#if PELMO_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include "zip/byte_cursor.h"
#include "zip/zip_central_directory.h"
#include "zip/zip_entry_stream.h"
#include "zip/zip_format.h"

// The data of the current entry: its local header, then stored or inflated bytes, decrypted
// where the entry is encrypted, with the CRC-32 checked when the data ends.

namespace zip {

namespace {

// The CRC-32 of `data` continued from `crc`. ISA-L's, where the build has it, multiplies without
// carry and takes about half of zlib's time; the values are the same.
std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::uint32_t count) {
#if PELMO_HAVE_ISAL
  return crc32_gzip_refl(crc, data, count);
#else
  return static_cast<std::uint32_t>(crc32(crc, data, count));
#endif
}

}  // namespace

void ZipCentralDirectory::InflaterDeleter::operator()(
    [[maybe_unused]] inflate_state* inflater) const {
#if PELMO_HAVE_ISAL
  delete inflater;
#endif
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
#if PELMO_HAVE_ISAL
    if (!inflater_) inflater_.reset(new (std::nothrow) inflate_state);
    if (!inflater_) return kZipOutOfMemory;
    isal_inflate_init(inflater_.get());
    inflater_->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate data, the output's CRC-32 kept
#else
    stream->inflateInitStatus = inflateInit2(&stream->inflater, -MAX_WBITS);
    stream->inflateReady = stream->inflateInitStatus == Z_OK;
#endif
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

#if PELMO_HAVE_ISAL
// ISA-L's stream keeps its own copy of the last 32 KiB it made, so each call may write anywhere,
// and adds what it makes to the CRC-32 as it goes. Its failures are answered as zlib's stream
// answers the same data: a block, code or distance that is not valid is Z_DATA_ERROR, data that
// ends inside the stream Z_BUF_ERROR. The entry's data ends with its declared bytes, as on
// zlib's path: ISA-L reads on into the next block's header within the same call, and a failure
// it meets there, once every declared byte is out, lies after the entry's data and is not
// judged (the CRC-32 decides).
int ZipCentralDirectory::InflateInto(ZipEntryStream& s, std::uint8_t* out, std::uint32_t capacity,
                                     std::uint32_t* produced) {
  *produced = 0;
  inflate_state& inflater = *inflater_;
  int status = kZipOk;
  while (*produced < capacity) {
    status = RefillInput(s);
    if (status != kZipOk) break;
    if (s.inputAvailable == 0 && s.compressedLeft > 0) continue;  // the header took the chunk
    inflater.next_in = s.buffer.get() + s.inputStart;
    inflater.avail_in = s.inputAvailable;
    inflater.next_out = out + *produced;
    inflater.avail_out = capacity - *produced;
    const std::uint32_t crcBefore = inflater.crc;
    const int inflated = isal_inflate(&inflater);
    const std::uint32_t made = capacity - *produced - inflater.avail_out;
    if (inflated < 0) {
      if (made < s.inflatedLeft) {
        // What the failing call made is not handed out: a match that reaches back before the
        // entry's start is written before it is refused.
        status = Z_DATA_ERROR;
        break;
      }
      // A failing call need not have added its output to the CRC-32.
      inflater.crc = UpdateCrc(crcBefore, out + *produced, made);
    }
    const std::uint32_t consumed = s.inputAvailable - inflater.avail_in;
    s.inputStart += consumed;
    s.inputAvailable -= consumed;
    s.inflatedLeft -= made;
    *produced += made;
    if (inflated < 0 || inflater.block_state == ISAL_BLOCK_FINISH || s.inflatedLeft == 0) {
      // A stream that ends before the entry's size is reached is a truncated entry.
      if (s.inflatedLeft > 0) status = Z_DATA_ERROR;
      break;
    }
    if (made == 0 && consumed == 0) {
      // No progress with room to write: the entry's data is used up inside the stream.
      status = Z_BUF_ERROR;
      break;
    }
  }
  s.crc = inflater.crc;
  return status;
}
#else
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
  s.crc = UpdateCrc(s.crc, out, *produced);
  return status;
}
#endif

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
      s.crc = UpdateCrc(s.crc, out, chunk);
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
    s.crc = UpdateCrc(s.crc, out, copy);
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
