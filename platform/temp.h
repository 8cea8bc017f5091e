#pragma once
// The user's private temporary folder, and files made afresh in it.
//
// On a shared host the temporary folder is where another local user can lie in wait: a name
// planted there (a symbolic link to the user's own files, a folder made before the user's) must
// never be followed, and a planted name must not keep the program from working either.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/owned_handle.h"

namespace platform {

// The temporary path as a host path ending in '/'. It always names a folder private to the user:
// a real directory (not a symbolic link), owned by the user, with no access for anyone else, in
// a chain of folders that nobody else can rename (see IsTamperProofFolder). In this order:
//   1. TMPDIR, when it names such a folder itself;
//   2. "<base>/pelmo-<uid>", made with mode 0700, below the base TMPDIR when it is tamper-proof
//      (e.g. a second /tmp with the sticky bit), else below /tmp;
//   3. when that name is taken by anything else (planted by another user, or left with other
//      modes), a fresh folder "<base>/pelmo-<uid>-XXXXXX" made by mkdtemp; the process keeps
//      using the one it made.
// Empty only when not even a fresh folder can be made below the base.
std::u16string GetTempPath();

// The folder "<shared>/pelmo-<uid>/" below a shared temporary folder, made with mode 0700 when
// missing; empty when something that is not such a private folder already holds the name.
std::u16string PrivateTempPathUnder(const std::string& shared);

// True when `path` is an absolute folder that no other user can replace or rename: every folder
// from the root down to it is a real directory owned by root or the user, and each one that
// others may write to has the sticky bit (others cannot then rename what is in it).
bool IsTamperProofFolder(const std::string& path);

// A file made afresh for the user alone (mode 0600) below the private temporary folder. The
// folder that is to hold it is opened without following a symbolic link and must belong to the
// user; whatever stands at the name already (a left-over file, a planted symbolic link) is
// removed, never followed; the file is then created exclusively. The object keeps the file
// open, so OpenReader reads this very file for as long as the object lives, whatever happens to
// the name meanwhile. Move-only; closing leaves the file in place (Remove takes it away).
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() = default;
  TempFile(TempFile&& other) noexcept = default;
  TempFile& operator=(TempFile&& other) noexcept = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // `path` is a system path such as "/tmp/pelmo-1000/\Korvane\zulp.zip". Not open on failure.
  static TempFile Create(std::u16string_view path, SystemError* cause = nullptr);

  bool IsOpen() const { return handle_.IsOpen(); }
  // Appends all `size` bytes; false when any could not be written (the disk is full, ...).
  bool Write(const void* buffer, std::size_t size, SystemError* cause = nullptr);
  // This file itself, open for reading from its start: never whatever the file's name has been
  // made to point at since it was created, and without the name at all on Linux (a duplicate of
  // the descriptor held; no /proc needed). Not open on failure.
  File OpenReader() const;
  // Removes the file's name, if it still names this file, and closes the file.
  void Remove();
  // Closes the file and keeps it.
  void Close();

 private:
  // The file's descriptor (Linux) or HANDLE (Windows). On Windows it is held without delete
  // sharing: the file's name cannot be changed while it is open.
  OwnedHandle handle_;
#ifdef _WIN32
  std::u16string path_;
#else
  // The folder that holds the file, opened before it: the file's name is checked and removed
  // relative to it.
  OwnedHandle folder_;
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
#endif
};

}  // namespace platform
