#pragma once
// The state of the one entry a ZipCentralDirectory is reading: compressed input, zlib's inflater
// (where the build has no ISA-L; ISA-L's is the directory's own), the CRC-32 and the decryption
// keys. Shared by the directory's two halves (records and entry
// data); not part of the reader's interface.

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "zip/zip_central_directory.h"
#include "zip/zip_format.h"

namespace zip {

namespace fmt = format;

constexpr std::uint32_t kReadBufferSize = 32768;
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

// The data stream of the one entry being read.
class ZipEntryStream {
 public:
#if !PELMO_HAVE_ISAL
  ~ZipEntryStream() {
    if (inflateReady) inflateEnd(&inflater);
  }
#endif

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
#if !PELMO_HAVE_ISAL
  z_stream inflater{};
  bool inflateReady = false;
  int inflateInitStatus = Z_OK;
#endif
  std::uint32_t crc = 0;
  std::uint32_t expectedCrc = 0;
  bool encrypted = false;
  CipherKeys keys;
  const z_crc_t* crcTable = nullptr;
  std::uint32_t headerLeft = 0;
  std::uint8_t checkByte = 0;
};

}  // namespace zip
