// Windows: the held root is a handle of the volume's root folder, opened with backup semantics
// (a folder), sharing everything so that nobody else is kept from the card. The file services
// open what they need on a held drive relative to it (NtCreateFile with the root as its root
// directory), so a drive letter pointed at another volume meanwhile does not take them along.

#include "platform/held_volume.h"

#include "platform/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/system.h"

namespace platform {

std::optional<VolumeRoot> ReadVolumeRootOfHandle(void* handle);

std::unique_ptr<HeldRoot> OpenHeldRoot(const DriveEntry& entry, SystemError* cause) {
  const std::u16string root = Utf8ToUtf16(entry.mountPoint);
  win32::UniqueHandle handle = win32::Own(CreateFileW(
      win32::Wide(root), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    Fail(cause, LastSystemError());
    return nullptr;
  }
  // What was opened must be the volume the letter was bound to: checked through the handle.
  const auto opened = ReadVolumeRootOfHandle(handle.get());
  if (!opened || *opened != *entry.volumeRoot) return nullptr;
  auto held = std::make_unique<HeldRoot>();
  held->letter = entry.letter;
  held->bound = *entry.volumeRoot;
  held->folder = Folder(handle.release());
  // Every handle opened through the root must lie on this volume.
  held->folder.volumeSerial_ = static_cast<std::uint32_t>(held->bound.mount);
  return held;
}

// The drive's root, opened afresh, is the held volume's: the same serial number and root file id.
bool HeldRootIsMounted(const HeldRoot& root, const DriveEntry& entry) {
  BY_HANDLE_FILE_INFORMATION held{};
  const auto now = ReadVolumeRoot(entry);
  return now && *now == root.bound &&
         GetFileInformationByHandle(root.folder.handle_.Get(), &held) &&
         ((static_cast<std::uint64_t>(held.nFileIndexHigh) << 32) | held.nFileIndexLow) ==
             now->inode;
}

// FlushFileBuffers on the volume device "\\.\E:" writes everything cached for the volume; it
// needs administrator rights (and wine does not flush a volume device). Otherwise the system
// writes the card's folders and files with the volume, each file's data having gone through on
// its own handle before it was put in place (ReplacementFile::Commit); the root still being open
// is what can be told.
bool FlushHeldRoot(const HeldRoot& root, SystemError* cause) {
  const std::wstring device = {L'\\', L'\\', L'.', L'\\', static_cast<wchar_t>(root.letter), L':'};
  win32::UniqueHandle volume = win32::Own(CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      OPEN_EXISTING, 0, nullptr));
  if (volume && FlushFileBuffers(volume.get())) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(root.folder.handle_.Get(), &info) != 0 ||
         Fail(cause, LastSystemError());
}

}  // namespace platform
