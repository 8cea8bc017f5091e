#pragma once
// File services in the system's terms: paths are system paths (see drive_table.h), attributes
// are the Windows attribute bits, times are file times. Failures are values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace platform {

inline constexpr std::uint32_t kAttrReadOnly = 0x1;
inline constexpr std::uint32_t kAttrHidden = 0x2;
inline constexpr std::uint32_t kAttrSystem = 0x4;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFFu;

enum class ShareMode {
  Exclusive,  // no other opener may hold the file (an exclusive advisory lock on Linux)
  Read,       // others may read too
};

enum class SeekOrigin { Begin, Current, End };

// An open file. Move-only; closes itself.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading. A folder is not a file: opening one fails.
  static File OpenRead(std::u16string_view path, ShareMode share);
  // Creates the file afresh for writing (an existing file is truncated), then gives it the
  // attributes: read-only means no write permission bits; hidden and system have no effect.
  // An existing read-only file cannot be created afresh, even by root: the create fails.
  static File CreateAlways(std::u16string_view path, std::uint32_t attributes);

#ifdef _WIN32
  bool IsOpen() const {
    return handle_ != nullptr;
  }
#else
  bool IsOpen() const {
    return fd_ >= 0;
  }
#endif
  bool CanSeek() const {
    return canSeek_;
  }

  // Reads up to `size` bytes; *got receives the count (0 at the end). False on a read error.
  bool Read(void* buffer, std::size_t size, std::size_t* got);
  // Reads up to `size` bytes at `offset` without moving the file position (a seekable file
  // only); *got receives the count (less than asked only at the end). False on a read error.
  bool ReadAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* got);
  // Writes all `size` bytes; false when any could not be written.
  bool Write(const void* buffer, std::size_t size);
  bool Seek(std::int64_t offset, SeekOrigin origin);
  std::int64_t Position() const;  // -1 on failure
  std::int64_t Size() const;      // -1 on failure
  // Sets the times that are given (null pointers are left unchanged). The creation time is
  // dropped: Linux file systems keep no settable creation time. Access and write times are set
  // to the 100 ns.
  bool SetTimes(const FileTime* creation, const FileTime* access, const FileTime* write);
  // Writes the file's data through to the device.
  bool Flush();
  void Close();

 private:
#ifdef _WIN32
  // The file's HANDLE (never INVALID_HANDLE_VALUE: a closed file holds nullptr).
  explicit File(void* handle, bool canSeek) : handle_(handle), canSeek_(canSeek) {}
  void* handle_ = nullptr;
#else
  explicit File(int fd, bool canSeek) : fd_(fd), canSeek_(canSeek) {}
  int fd_ = -1;
#endif
  bool canSeek_ = false;
};

// The attribute bits of a path, or kInvalidAttributes when it does not exist.
std::uint32_t GetFileAttributes(std::u16string_view path);
bool PathExists(std::u16string_view path);
// Creates one folder (not its parents). False when it exists already or cannot be made.
bool CreateDirectory(std::u16string_view path);
// Deletes a file (not a folder).
bool DeleteFile(std::u16string_view path);
// Removes a folder only when it is empty.
bool RemoveDirectory(std::u16string_view path);
// Writes the folder's entries through to the device (after creating or deleting in it).
bool FlushDirectory(std::u16string_view path);
// Writes everything cached for the whole file system that holds `path` (a file or folder on it)
// through to its device: every file, folder and attribute written there, not only this path.
// False when the path cannot be opened or the device reports a failed write-back.
bool FlushVolume(std::u16string_view path);
// The process's current folder as a host path (starting with '/').
std::u16string GetCurrentDirectory();

}  // namespace platform
