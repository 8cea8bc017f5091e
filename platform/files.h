#pragma once
// File services in the system's terms: paths are system paths (see drive_table.h), attributes
// are the Windows attribute bits, times are file times. Failures are values; a call that can fail
// for a cause of the system's takes an optional `cause`, which receives that cause on failure
// (platform/system_error.h) and is left alone on success.
//
// The card is reached through its HeldVolume's root Folder, never through its drive letter: the
// services that take a path look up no hold. On a drive of removable media (the drives a card can
// be in) they read and ask (open a file for reading, attributes, sizes, free space, flushes),
// mapped through the drive table, which refuses a volume other than the one the letter was bound
// to; they never change anything there: CreateDirectory and Folder::Open refuse such a path.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owned_handle.h"
#include "platform/system_error.h"
#include "platform/time.h"

namespace platform {

struct DriveEntry;
struct HeldRoot;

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
  ~File() = default;
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading. A folder is not a file: opening one fails. The open never
  // waits (a FIFO without a writer opens at once, and cannot seek).
  static File OpenRead(std::u16string_view path, ShareMode share, SystemError* cause = nullptr);
  // Opens an existing regular file for reading: a symbolic link, FIFO, socket, device or folder
  // at the path fails at once, never waits and is never followed. For files on the card.
  static File OpenRegular(std::u16string_view path, ShareMode share, SystemError* cause = nullptr);

  bool IsOpen() const { return handle_.IsOpen(); }
  bool CanSeek() const { return canSeek_; }

  // Reads up to `size` bytes; *got receives the count (0 at the end). False on a read error.
  bool Read(void* buffer, std::size_t size, std::size_t* got, SystemError* cause = nullptr);
  // Reads up to `size` bytes at `offset` without moving the file position (a seekable file
  // only); *got receives the count (less than asked only at the end). False on a read error.
  bool ReadAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t* got);
  // Writes all `size` bytes; false when any could not be written.
  bool Write(const void* buffer, std::size_t size, SystemError* cause = nullptr);
  bool Seek(std::int64_t offset, SeekOrigin origin);
  std::int64_t Position() const;  // -1 on failure
  std::int64_t Size() const;      // -1 on failure
  // Sets the times that are given (null pointers are left unchanged). The creation time is
  // dropped: Linux file systems keep no settable creation time. Access and write times are set
  // to the 100 ns.
  bool SetTimes(const FileTime* creation, const FileTime* access, const FileTime* write,
                SystemError* cause = nullptr);
  // Writes the file's data through to the device.
  bool Flush(SystemError* cause = nullptr);
  void Close();

 private:
  friend class ReplacementFile;
  friend class TempFile;
  friend class Folder;
  static File OpenForReading(std::u16string_view path, ShareMode share, bool regularOnly,
                             SystemError* cause);
  explicit File(OwnedHandle::Native handle, bool canSeek) : handle_(handle), canSeek_(canSeek) {}
  OwnedHandle handle_;  // the file's descriptor (Linux) or HANDLE (Windows)
  bool canSeek_ = false;
};

// An open folder. Whatever is made through it lands in this folder even when its path is later
// changed under it (a card taken out, a link put in its way). Everything opened through it stays
// on the volume the folder lies on: a folder of another volume mounted inside it (a bind mount,
// a mounted folder) is refused, never entered. Move-only; closes itself.
class Folder {
 public:
  Folder() = default;
  ~Folder() = default;
  Folder(Folder&& other) noexcept = default;
  Folder& operator=(Folder&& other) noexcept = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens an existing folder by its system path. A folder on a drive of removable media is not
  // opened by path: a card is changed only through the root of its HeldVolume.
  static Folder Open(std::u16string_view path, SystemError* cause = nullptr);
  // A handle of its own to the same folder, for an owner that outlives this one's use of it.
  Folder Duplicate(SystemError* cause = nullptr) const;
  // The folder `name` (one name, no separator) inside this one, made when it is missing. A
  // symbolic link of that name is never followed: it is replaced by a new folder. Anything else
  // of that name that is no folder, a mount point, and "..", fail.
  Folder MakeChild(std::u16string_view name, SystemError* cause = nullptr) const;
  // The existing folder `name` inside this one; a symbolic link of that name is not followed, and
  // a mount point is refused.
  Folder OpenChild(std::u16string_view name, SystemError* cause = nullptr) const;
  // The regular file `name` in this folder, opened for reading as File::OpenRegular opens one.
  File OpenRegularFile(std::u16string_view name, ShareMode share,
                       SystemError* cause = nullptr) const;
  // The attribute bits of the entry `relative` (names joined by '\' or '/') below this folder,
  // a link as itself, reached without leaving the folder or its volume; kInvalidAttributes when
  // there is none or it lies beyond a mount point.
  std::uint32_t AttributesBelow(std::u16string_view relative) const;
  // The size of the regular file `relative` below this folder, reached as AttributesBelow reaches
  // it; nothing for anything else or nothing at all.
  std::optional<std::uint64_t> RegularFileSizeBelow(std::u16string_view relative) const;
  // As GetFreeSpace, for the file system this folder lies on.
  bool GetFreeSpace(std::uint64_t* freeBytes, std::uint64_t* blockSize,
                    SystemError* cause = nullptr) const;
  // Deletes the entry `name` in this folder unless it is a folder (a link goes, never its target).
  bool DeleteFile(std::u16string_view name, SystemError* cause = nullptr) const;
  // Removes the folder `name` in this folder when it is empty.
  bool RemoveFolder(std::u16string_view name, SystemError* cause = nullptr) const;
  // Removes the temporary files of ReplacementFile that a run which ended in the middle of a
  // file (power lost, killed) left here: those whose process no longer runs. Answers how many.
  int RemoveLeftoverReplacements() const;
  bool IsOpen() const { return handle_.IsOpen(); }

 private:
  friend class ReplacementFile;
  friend class CardFile;
  // The held root is a folder that the hold opened and checked itself.
  friend std::unique_ptr<HeldRoot> OpenHeldRoot(const DriveEntry& entry, SystemError* cause);
  friend bool HeldRootIsMounted(const HeldRoot& root, const DriveEntry& entry);
  friend bool FlushHeldRoot(const HeldRoot& root, SystemError* cause);
  explicit Folder(OwnedHandle::Native handle) : handle_(handle) {}
  // The folder's descriptor (Linux) or HANDLE (Windows); everything inside it is reached relative
  // to it. On Windows it is opened without delete sharing, so that the folder cannot be renamed
  // or removed while open.
  OwnedHandle handle_;
  // The volume everything opened through this folder must lie on, read from the folder when it
  // was opened and handed on to the folders opened inside it: Linux the kernel's mount ID (0 when
  // the kernel does not tell; the device number is compared then), Windows the volume serial.
#ifdef _WIN32
  std::optional<std::uint32_t> volumeSerial_;
#else
  std::uint64_t mountId_ = 0;
  // Whether the last file made here found its name taken. Files of a folder that is being
  // replaced mostly do, and then the next one goes straight to a temporary name.
  mutable bool namesTaken_ = false;
#endif
};

// A file written beside the entry it is to replace and put in its place only when complete, so
// that a failure on the way leaves the entry as it was. When nothing has the entry's name yet the
// file is made under that name at once, and discarding it removes it again. Move-only; discards
// itself unless committed.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Makes a new, empty temporary file in `folder` to take the place of `name` there. The name
  // itself is not touched: it may hold anything, or nothing. The folder must stay open until the
  // file is committed or discarded.
  static ReplacementFile Create(const Folder& folder, std::u16string_view name,
                                SystemError* cause = nullptr) {
    return Make(folder, name, true, cause);
  }
  // As Create, but always under a temporary name, also when nothing has the entry's name: the
  // name then never shows a partly written file, even when the writing is cut short.
  static ReplacementFile CreateBeside(const Folder& folder, std::u16string_view name,
                                      SystemError* cause = nullptr) {
    return Make(folder, name, false, cause);
  }
  bool IsOpen() const { return file_.IsOpen(); }
  // The temporary file, for writing the data and setting the times.
  File& Data() { return file_; }
  // Gives the file its attributes after the data (on Linux read-only means no write permission
  // bits, hidden and system have no effect, and a mode change that the file system cannot keep,
  // on FAT-like mounts, is no failure), writes it through to the device on its own handle
  // (Windows), then puts it in place of `name`: a file there, read-only or not, a symbolic link
  // (not its target), a FIFO, socket or device is replaced.
  // False, with the temporary file removed and the entry as it was, when it cannot be put there (a
  // folder of that name, for one).
  bool Commit(std::uint32_t attributes, SystemError* cause = nullptr);
  // Removes the temporary file; the entry stays as it was.
  void Discard();

 private:
  // `ownNameFirst`: made under the entry's own name when nothing has it.
  static ReplacementFile Make(const Folder& folder, std::u16string_view name, bool ownNameFirst,
                              SystemError* cause);
  OwnedHandle::Native folder_ = OwnedHandle::kEmpty;  // the folder's handle, not owned
  std::string temporaryName_;  // the target's own name when nothing was there
  std::string targetName_;
  File file_;
};

// Bytes that may still be written on the file system holding `path` (a file or folder on it),
// and that file system's block size. False when the path cannot be reached. A file system that
// reports no size at all counts as having room without limit (UINT64_MAX). The one free-space
// query: the room check before extraction and the log of a full card both ask it.
bool GetFreeSpace(std::u16string_view path, std::uint64_t* freeBytes, std::uint64_t* blockSize,
                  SystemError* cause = nullptr);
// The size of the regular file at `path` (a link there is not followed); nothing for anything
// else or nothing at all.
std::optional<std::uint64_t> GetRegularFileSize(std::u16string_view path);

// Test seams: the free-space figure GetFreeSpace answers (nothing: the file system's own), and
// the mode change that file creation uses (null: fchmod), to stand for file systems that
// refuse it. Never set by the program.
void SetFreeSpaceForTesting(std::optional<std::uint64_t> freeBytes);
using ModeChangeFunction = int (*)(int fd, unsigned mode);
void SetModeChangeForTesting(ModeChangeFunction change);
// Test seam: told the name of every file a ReplacementFile has written through to the device on
// its own handle before putting it in place (Windows, where each file is flushed so; Linux
// flushes the whole volume instead and tells nothing). Null: nothing is told.
using FlushRecorder = void (*)(std::u16string_view name);
void SetFlushRecorderForTesting(FlushRecorder recorder);

// The attribute bits of a path, or kInvalidAttributes when it does not exist.
std::uint32_t GetFileAttributes(std::u16string_view path);
bool PathExists(std::u16string_view path);
// Creates one folder (not its parents). False when it exists already or cannot be made, and
// always for a drive's root folder: a volume's root is never made, only found. A path on a drive
// of removable media is refused: a card is changed only through the root of its HeldVolume
// (Folder::MakeChild), never by a path that names its drive letter.
bool CreateDirectory(std::u16string_view path, SystemError* cause = nullptr);
// Writes the folder's entries through to the device (after creating or deleting in it).
bool FlushDirectory(std::u16string_view path);
// Writes everything cached for the whole file system that holds `path` (a file or folder on it)
// through to its device: every file, folder and attribute written there, not only this path.
// False when the path cannot be opened or the device reports a failed write-back.
bool FlushVolume(std::u16string_view path, SystemError* cause = nullptr);
// The process's current folder as a host path (starting with '/').
std::u16string GetCurrentDirectory();

}  // namespace platform
