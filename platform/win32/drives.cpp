#include "platform/drives.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_replies.h"
#include "platform/drive_table.h"
#include "platform/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/system.h"
#include "platform/win32/volume_queries.h"

namespace platform {
namespace {

static_assert(kIoctlStorageGetMediaTypesEx == IOCTL_STORAGE_GET_MEDIA_TYPES_EX);
static_assert(kIoctlVolumeGetVolumeDiskExtents == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS);
static_assert(kDriveRemovable == DRIVE_REMOVABLE && kDriveFixed == DRIVE_FIXED &&
              kDriveNoRootDir == DRIVE_NO_ROOT_DIR && kDriveUnknown == DRIVE_UNKNOWN);
static_assert(kRemovableMedia == RemovableMedia && kFixedMedia == FixedMedia);

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

win32::VolumeQuery& QueryOverride() {
  static win32::VolumeQuery query;
  return query;
}

win32::DriveTypeQuery& DriveTypeOverride() {
  static win32::DriveTypeQuery query;
  return query;
}

win32::RootOpenWatch& RootOpenWatcher() {
  static win32::RootOpenWatch watch;
  return watch;
}

std::wstring RootOf(char letter) {
  return std::wstring{static_cast<wchar_t>(letter), L':', L'\\'};
}

std::uint32_t DriveTypeOf(char letter) {
  win32::DriveTypeQuery query;
  {
    std::lock_guard lock(StateMutex());
    query = DriveTypeOverride();
  }
  if (query) return query(letter);
  return GetDriveTypeW(RootOf(letter).c_str());
}

}  // namespace

// The volume serial number and the root folder's file id, read through an open root handle.
std::optional<VolumeRoot> ReadVolumeRootOfHandle(void* handle) {
  DWORD serial = 0;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::nullopt;
  }
  return VolumeRoot{serial, 0,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<VolumeRoot> ReadVolumeRoot(const DriveEntry& entry) {
  const std::u16string root = Utf8ToUtf16(entry.mountPoint);
  if (root.empty()) return std::nullopt;
  win32::RootOpenWatch watch;
  {
    std::lock_guard lock(StateMutex());
    watch = RootOpenWatcher();
  }
  if (watch) watch(entry.letter);
  win32::UniqueHandle handle =
      win32::Own(CreateFileW(win32::Wide(root), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::nullopt;
  return ReadVolumeRootOfHandle(handle.get());
}

// The drive table mirrors the system's letters, each drive's root being its own host path. The
// type is asked first and only a removable drive's root is opened: the open of a network drive
// whose server has gone, or of an optical drive spinning up, can block for tens of seconds, and
// neither is ever a card.
void ScanDrives() {
  const DWORD mask = ::GetLogicalDrives();
  std::vector<DriveEntry> entries;
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    DriveEntry entry;
    entry.letter = static_cast<char>('A' + i);
    entry.mountPoint = std::string{entry.letter, ':', '\\'};
    entry.tableMountPoint = entry.mountPoint;
    entry.device = std::string("\\\\.\\") + entry.letter + ':';
    entry.removable = DriveTypeOf(entry.letter) == DRIVE_REMOVABLE;
    // A removable drive is bound to the volume in it now; one without a volume binds to no volume
    // at all, so that a card put in later is not taken for it. Other drives are left unbound:
    // their paths are not checked against a volume.
    if (entry.removable) entry.volumeRoot = ReadVolumeRoot(entry).value_or(VolumeRoot{});
    entries.push_back(entry);
  }
  DriveTable::Instance().Replace(entries);
}

std::uint32_t GetLogicalDrives() {
  ScanDrives();
  return ::GetLogicalDrives();
}

std::uint32_t GetDriveType(std::u16string_view driveName) {
  const char letter = DriveLetterOf(driveName);
  if (letter == 0) return kDriveNoRootDir;
  return DriveTypeOf(letter);
}

// The handle moves with its owner; the facts of a device that is no longer open are never read.
VolumeDevice::VolumeDevice(VolumeDevice&& other) noexcept = default;
VolumeDevice& VolumeDevice::operator=(VolumeDevice&& other) noexcept = default;

void VolumeDevice::Close() {
  handle_.Reset();
  letter_ = 0;
}

// Opened with no access (queries only) and no sharing, as the card detection asks.
VolumeDevice OpenVolumeDevice(std::u16string_view devicePath, SystemError* cause) {
  VolumeDevice device;
  const char letter = VolumeDeviceLetter(devicePath);
  if (letter == 0) {
    Fail(cause, SystemErrorOf(ERROR_INVALID_NAME));
    return device;
  }
  const std::u16string path(devicePath);
  win32::UniqueHandle handle =
      win32::Own(CreateFileW(win32::Wide(path), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle) {
    Fail(cause, LastSystemError());
    return device;
  }
  device.handle_.Reset(handle.release());
  device.letter_ = letter;
  return device;
}

bool DeviceIoControl(const VolumeDevice& device, std::uint32_t controlCode, const void* input,
                     std::size_t inputSize, void* output, std::size_t outputSize,
                     std::uint32_t* bytesReturned, SystemError* cause) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (!device.IsOpen()) return Fail(cause, SystemErrorOf(ERROR_INVALID_HANDLE));
  if (output == nullptr || outputSize > MAXDWORD || inputSize > MAXDWORD) {
    return Fail(cause, SystemErrorOf(ERROR_INVALID_PARAMETER));
  }
  win32::VolumeQuery query;
  {
    std::lock_guard lock(StateMutex());
    query = QueryOverride();
  }
  if (query) {
    // The canned answers give the system's code of a failed query with SetLastError.
    SetLastError(ERROR_SUCCESS);
    return query(device.letter_, controlCode, output, outputSize, bytesReturned) ||
           Fail(cause, LastSystemError());
  }
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(device.handle_.Get(), controlCode, const_cast<void*>(input),
                                    static_cast<DWORD>(inputSize), output,
                                    static_cast<DWORD>(outputSize), &returned, nullptr);
  const SystemError failed = ok == 0 ? LastSystemError() : SystemError{};
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return ok != 0 || Fail(cause, failed);
}

namespace win32 {

void SetVolumeQueryForTesting(VolumeQuery query) {
  std::lock_guard lock(StateMutex());
  QueryOverride() = std::move(query);
}

void SetDriveTypeForTesting(DriveTypeQuery query) {
  std::lock_guard lock(StateMutex());
  DriveTypeOverride() = std::move(query);
}

void SetRootOpenWatchForTesting(RootOpenWatch watch) {
  std::lock_guard lock(StateMutex());
  RootOpenWatcher() = std::move(watch);
}

VolumeQuery CannedVolumeAnswers(std::uint32_t mediaType, std::uint32_t extents) {
  return [mediaType, extents](char, std::uint32_t code, void* output, std::size_t size,
                              std::uint32_t* returned) {
    if (code == kIoctlStorageGetMediaTypesEx) {
      if (size < sizeof(MediaTypesReply)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
      }
      MediaTypesReply reply{};
      reply.deviceType = kFileDeviceDisk;
      reply.mediaInfoCount = 1;
      reply.mediaInfo[0].mediaType = mediaType;
      std::memcpy(output, &reply, sizeof reply);
      *returned = sizeof reply;
      return true;
    }
    if (code == kIoctlVolumeGetVolumeDiskExtents) {
      // A volume on more disks does not fit one extent: ERROR_MORE_DATA.
      if (extents != 1 || size < sizeof(VolumeDiskExtents)) {
        SetLastError(ERROR_MORE_DATA);
        return false;
      }
      VolumeDiskExtents reply{};
      reply.numberOfDiskExtents = 1;
      std::memcpy(output, &reply, sizeof reply);
      *returned = sizeof reply;
      return true;
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  };
}

}  // namespace win32

}  // namespace platform
