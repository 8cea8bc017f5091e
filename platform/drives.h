#pragma once
// Drive services in the system's terms, answered from the host's volumes (platform/volumes.h):
// which drive letters are present, the type of a drive, and the volume device "\\.\E:" with its
// two queries (media types, disk extents; layouts in platform/device_replies.h).
//
// Letters: C: is the volume mounted at "/"; every other volume takes the lowest free letter from
// D: in mount-table order; A: and B: are never used and volumes beyond Z: get no letter. A letter
// stays bound to its volume (device number and mount point) for the life of the process until a
// scan no longer finds that volume, so a drive chosen on one page is the same card later.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/owned_handle.h"
#include "platform/system_error.h"

namespace platform {

// Drive types.
inline constexpr std::uint32_t kDriveUnknown = 0;
inline constexpr std::uint32_t kDriveNoRootDir = 1;  // no such drive
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;

// The folder below which the mount table and sysfs are read: "/" unless a test or the demo
// build points it at a fake tree. The installed program never sets it from outside input.
void SetSystemRoot(std::string root);
std::string SystemRoot();

// Reads the host's volumes afresh and fills the drive table with the lettered ones (entries set
// by hand are replaced). Safe to call from any thread; scans do not overlap.
void ScanDrives();

// Scans, then answers the mask of present letters: bit 0 for A:, bit 25 for Z:.
std::uint32_t GetLogicalDrives();

// The type of a drive named "E:" (or "E:\") as of the last scan: kDriveRemovable when every disk
// below it takes removable media, kDriveFixed for the others, kDriveNoRootDir when there is none.
std::uint32_t GetDriveType(std::u16string_view driveName);

// The block device under a drive, opened for queries only. Move-only; released by Close() or
// when it goes out of scope. Never opens a device node: it holds the drive's facts.
class VolumeDevice {
 public:
  VolumeDevice() = default;
  VolumeDevice(VolumeDevice&& other) noexcept;
  VolumeDevice& operator=(VolumeDevice&& other) noexcept;
  VolumeDevice(const VolumeDevice&) = delete;
  VolumeDevice& operator=(const VolumeDevice&) = delete;
  ~VolumeDevice() = default;

#ifdef _WIN32
  bool IsOpen() const {
    return handle_.IsOpen();
  }
#else
  bool IsOpen() const {
    return letter_ != 0;
  }
#endif
  void Close();

 private:
  friend VolumeDevice OpenVolumeDevice(std::u16string_view devicePath, SystemError* cause);
  friend bool DeviceIoControl(const VolumeDevice& device, std::uint32_t controlCode,
                              const void* input, std::size_t inputSize, void* output,
                              std::size_t outputSize, std::uint32_t* bytesReturned,
                              SystemError* cause);
#ifdef _WIN32
  // The device's HANDLE from CreateFileW (empty when closed).
  OwnedHandle handle_;
#endif
  char letter_ = 0;
  bool removableMedia_ = false;
  std::uint32_t diskCount_ = 0;
  std::uint64_t sizeBytes_ = 0;
  std::uint64_t startBytes_ = 0;
};

// Opens "\\.\E:". Fails (the result is not open) for any other text, for a letter without a
// drive, and when sysfs no longer has the drive's block device; `cause` then receives why.
VolumeDevice OpenVolumeDevice(std::u16string_view devicePath, SystemError* cause = nullptr);

// Answers one query into the caller's buffer, as the Windows service does:
//   kIoctlStorageGetMediaTypesEx: one entry whose media type is kRemovableMedia when the drive is
//     removable and holds a medium, kFixedMedia otherwise; fails when the buffer is too small.
//   kIoctlVolumeGetVolumeDiskExtents: one extent; fails when the volume lies on more than one
//     disk (its extents do not fit) or the buffer is too small.
// Any other code, a closed device or a null output fails. *bytesReturned gets the reply's size;
// `cause` receives why a query failed (IsMoreData for a volume whose extents do not fit).
bool DeviceIoControl(const VolumeDevice& device, std::uint32_t controlCode, const void* input,
                     std::size_t inputSize, void* output, std::size_t outputSize,
                     std::uint32_t* bytesReturned, SystemError* cause = nullptr);

}  // namespace platform
