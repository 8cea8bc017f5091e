#pragma once
// A file of the card read back from the card itself, not from the system's memory of it: what the
// installation compares before it leaves a file as it is, and reads back before it writes the
// card's manifest. A card that keeps other data than it was given (a failing card, or a
// counterfeit one that wraps later writes onto earlier ones) shows only in reads that reach it.
//
// Linux: the file is opened with O_DIRECT where its file system takes it; where it does not, its
// written data is flushed (fdatasync) and its cached pages dropped (posix_fadvise with
// POSIX_FADV_DONTNEED) before it is read, so that the reads go to the device. A file system whose
// pages are its storage (tmpfs, ramfs) has nothing behind its cache. Windows: the file is opened
// without intermediate buffering (FILE_FLAG_NO_BUFFERING) into sector-aligned buffers; the files
// the installation writes were flushed on their own handles (FlushFileBuffers) before they took
// their place. Every file is opened inside an open folder of the card, as the writes are.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/owned_handle.h"
#include "platform/system_error.h"
#include "platform/time.h"

namespace platform {

// How the reads of a CardFile reach its data.
enum class CardReadPath {
  Device,        // past the system's cache (O_DIRECT, FILE_FLAG_NO_BUFFERING)
  CacheDropped,  // the file's cached pages written back and dropped before the reads (Linux)
  Cache,         // through the system's cache: this host or file system cannot bypass it
};

// "from the device", "after its cached pages were dropped", "through the system's cache".
const char* CardReadPathText(CardReadPath path);

// Memory for CardFile reads, aligned and sized as reads past the system's cache need (multiples
// of 4096 bytes, which every sector size the cards use divides). Move-only.
class CardReadBuffer {
 public:
  // `size` is rounded up to a multiple of 4096; empty (size 0) when the memory cannot be had.
  explicit CardReadBuffer(std::size_t size);
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Release {
    void operator()(std::uint8_t* bytes) const;
  };
  std::unique_ptr<std::uint8_t, Release> bytes_;
  std::size_t size_ = 0;
};

// What the card keeps of a file besides its data, as the installation sets it.
struct FileStamp {
  std::uint32_t attributes = 0;      // kAttrReadOnly, kAttrHidden, kAttrSystem, kAttrArchive
  std::uint32_t keptAttributes = 0;  // which of those bits the host keeps (Linux: read-only)
  FileTime writeTime = 0;
  FileTime creationTime = 0;
  bool hasCreationTime = false;  // false where the host keeps no settable creation time (Linux)
};

class CardFile {
 public:
  CardFile() = default;
  CardFile(CardFile&&) noexcept = default;
  CardFile& operator=(CardFile&&) noexcept = default;
  CardFile(const CardFile&) = delete;
  CardFile& operator=(const CardFile&) = delete;

  // Opens the regular file `name` (one name) in `folder` to read it from the card. A symbolic
  // link, FIFO, socket, device or folder of that name fails at once, never followed and never
  // waited on.
  static CardFile Open(const Folder& folder, std::u16string_view name,
                       SystemError* cause = nullptr);

  bool IsOpen() const { return handle_.IsOpen(); }
  std::int64_t Size() const;  // -1 on failure
  CardReadPath ReadPath() const { return path_; }
  // Whether the file system is served by a driver in user space (FUSE), which may answer reads
  // from a cache of its own, out of the system's reach.
  bool ThroughUserSpaceDriver() const { return userSpaceDriver_; }

  // Reads the file's next bytes into the whole of `buffer` (fewer only at the end); *got receives
  // the count, 0 at the end. False, with the cause, on a failed read.
  bool Read(CardReadBuffer& buffer, std::size_t* got, SystemError* cause = nullptr);

  bool GetStamp(FileStamp* stamp) const;
  // Gives the file the attributes and times (the creation time where the host keeps one) without
  // touching its data. A read-only attribute that the file system cannot keep (FUSE FAT answers
  // ENOSYS to a mode change) is no failure.
  bool SetStamp(std::uint32_t attributes, FileTime creation, FileTime access, FileTime write,
                SystemError* cause = nullptr);

 private:
  // The seams below, for the host's side: whether the bypass is wanted, and the filter's word on
  // the bytes just read (true: no filter, or it let them pass).
  static bool BypassWanted();
  static bool PassesFilter(std::u16string_view name, std::uint64_t offset,
                           std::span<std::uint8_t> bytes);

  OwnedHandle handle_;
  CardReadPath path_ = CardReadPath::Cache;
  bool userSpaceDriver_ = false;
  std::uint64_t offset_ = 0;
  std::u16string name_;  // for the test seam
};

// Test seams. The first turns the bypass of the system's cache off (true, the default: on), so
// that a test can show what the reads reach without it. The second sees the bytes of every
// CardFile read (the file's name, where they start) and may change them, as a card that returns
// other data would, or answer false for a read that fails. Never set by the program.
void SetCacheBypassForTesting(bool bypass);
using CardReadFilter =
    std::function<bool(std::u16string_view name, std::uint64_t offset, std::span<std::uint8_t>)>;
void SetCardReadFilterForTesting(CardReadFilter filter);

}  // namespace platform
