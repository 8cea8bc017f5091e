/*
 * Walks the host's drive letters and keeps those that hold the card, one test after another: a
 * removable drive type, then the card layout read through file attributes, then a volume device
 * that opens, a first media type equal to removable media, and disk extents that fit a single
 * reply. Each drive that fails a test after the type check gets one log line with its reason and
 * mount point, and a device that was opened is closed on every path out of the loop body.
 */
#include "upgrade/card_detection.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/device_replies.h"
#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// Bit i of GetLogicalDrives' mask stands for letter 'A' + i, so 26 bits cover A: to Z:.
constexpr int kDriveLetterCount = 26;
constexpr std::size_t kMediaTypesReplySize = 2048;
constexpr std::size_t kDiskExtentsReplySize = 32;
// MediaInfo[0].DeviceSpecific.DiskInfo.MediaType
constexpr std::size_t kFirstMediaTypeOffset = 16;

// These keep the offset and reply size used here in step with the platform's own layout, so a
// change on either side stops the build.
static_assert(kFirstMediaTypeOffset == platform::kFirstMediaTypeOffset);
static_assert(kDiskExtentsReplySize == sizeof(platform::VolumeDiskExtents));

std::u16string DriveName(char16_t letter) {
  return std::u16string{letter, u':'};
}

// For 'E' this gives \\.\E:, the device path of the volume itself rather than of its root folder.
std::u16string VolumeDevicePath(char16_t letter) {
  return std::u16string{u'\\', u'\\', u'.', u'\\', letter, u':'};
}

bool EntryExists(const std::u16string& path) {
  return platform::GetFileAttributes(path) != platform::kInvalidAttributes;
}

// The first media type of the drive, or nothing when the query fails (`cause` says why).
std::optional<std::uint32_t> FirstMediaType(const platform::VolumeDevice& device,
                                            platform::SystemError* cause) {
  std::array<std::uint8_t, kMediaTypesReplySize> reply{};
  std::uint32_t returned = 0;
  if (!platform::DeviceIoControl(device, platform::kIoctlStorageGetMediaTypesEx, nullptr, 0,
                                 reply.data(), reply.size(), &returned, cause)) {
    return std::nullopt;
  }
  std::uint32_t mediaType = 0;
  // memcpy reads the four bytes from the byte array without relying on its alignment.
  std::memcpy(&mediaType, reply.data() + kFirstMediaTypeOffset, sizeof mediaType);
  return mediaType;
}

// Whether the volume's extents fit one reply, that is, it lies on one disk; `cause` receives
// why not.
bool LiesOnOneDisk(const platform::VolumeDevice& device, platform::SystemError* cause) {
  // The reply holds exactly one VolumeDiskExtents, so a volume spread over more disks makes the
  // call fail with a more-data cause, which FindCardDrives tells apart from other failures.
  std::array<std::uint8_t, kDiskExtentsReplySize> reply{};
  std::uint32_t returned = 0;
  return platform::DeviceIoControl(device, platform::kIoctlVolumeGetVolumeDiskExtents, nullptr, 0,
                                   reply.data(), reply.size(), &returned, cause);
}

// A removable drive that is not taken for a card, and why.
void LogRefused(const std::u16string& driveName, std::string_view reason) {
  // The drive letter is narrowed to char for the table lookup; a drive missing from the table is
  // logged with "?" as its mount point.
  const auto entry = platform::DriveTable::Instance().Find(static_cast<char>(driveName[0]));
  platform::LogCause("drive " + platform::Utf16ToUtf8(driveName) + " (" +
                     (entry ? entry->mountPoint : std::string("?")) +
                     ") is not taken for a card: " + std::string(reason));
}

}  // namespace

bool FindCardDrives(DriveList& driveList) {
  bool added = false;
  const std::uint32_t mask = platform::GetLogicalDrives();
  for (int i = 0; i < kDriveLetterCount; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const char16_t letter = static_cast<char16_t>(u'A' + i);
    const std::u16string driveName = DriveName(letter);
    const std::u16string devicePath = VolumeDevicePath(letter);
    // The order is fixed: a device is opened only for a removable drive with the card layout.
    if (platform::GetDriveType(driveName) != platform::kDriveRemovable) continue;
    if (!IsUpgradeCard(driveName)) {
      LogRefused(driveName, "no card layout (a \\private folder and korvane.dol or zulp.dol)");
      continue;
    }
    platform::SystemError cause;
    platform::VolumeDevice device = platform::OpenVolumeDevice(devicePath, &cause);
    if (!device.IsOpen()) {
      LogRefused(driveName, "its volume device cannot be opened: " + cause.text);
      continue;
    }
    const std::optional<std::uint32_t> mediaType = FirstMediaType(device, &cause);
    // An empty optional also compares unequal here, so a failed query is refused as well; the
    // message then reports the cause instead of a missing medium.
    if (mediaType != platform::kRemovableMedia) {
      LogRefused(driveName, mediaType ? std::string("no medium in the drive")
                                      : "its media types cannot be read: " + cause.text);
      device.Close();
      continue;
    }
    if (!LiesOnOneDisk(device, &cause)) {
      LogRefused(driveName, platform::IsMoreData(cause)
                                ? std::string("it lies on more than one disk")
                                : "its disk extents cannot be read: " + cause.text);
      device.Close();
      continue;
    }
    driveList.AddString(driveName);
    added = true;
    // The device was only needed for the queries; the list keeps just the name, such as "E:".
    device.Close();
  }
  return added;
}

bool IsUpgradeCard(std::u16string_view driveName) {
  const std::u16string drive(driveName);
  // Both a missing entry and a \private that is a file fail here, before any loader is looked for.
  const std::uint32_t privateAttributes = platform::GetFileAttributes(drive + u"\\private");
  if (privateAttributes == platform::kInvalidAttributes ||
      (privateAttributes & platform::kAttrDirectory) == 0) {
    return false;
  }
  if (EntryExists(drive + u"\\korvane.dol")) return true;
  // This builds "E:\zulp.dol", the same root-level form as the older loader; only existence is
  // tested, so a folder with either name counts.
  return EntryExists(drive + u"\\" + u"zulp.dol");
}
