#include "upgrade/card_detection.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/device_replies.h"
#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

constexpr int kDriveLetterCount = 26;
constexpr std::size_t kMediaTypesReplySize = 2048;
constexpr std::size_t kDiskExtentsReplySize = 32;
// MediaInfo[0].DeviceSpecific.DiskInfo.MediaType
constexpr std::size_t kFirstMediaTypeOffset = 16;

static_assert(kFirstMediaTypeOffset == platform::kFirstMediaTypeOffset);
static_assert(kDiskExtentsReplySize == sizeof(platform::VolumeDiskExtents));

std::u16string DriveName(char16_t letter) {
  return std::u16string{letter, u':'};
}

std::u16string VolumeDevicePath(char16_t letter) {
  return std::u16string{u'\\', u'\\', u'.', u'\\', letter, u':'};
}

bool EntryExists(const std::u16string& path) {
  return platform::GetFileAttributes(path) != platform::kInvalidAttributes;
}

bool HasRemovableMedia(const platform::VolumeDevice& device) {
  std::array<std::uint8_t, kMediaTypesReplySize> reply{};
  std::uint32_t returned = 0;
  if (!platform::DeviceIoControl(device, platform::kIoctlStorageGetMediaTypesEx, nullptr, 0,
                                 reply.data(), reply.size(), &returned)) {
    return false;
  }
  std::uint32_t mediaType = 0;
  std::memcpy(&mediaType, reply.data() + kFirstMediaTypeOffset, sizeof mediaType);
  return mediaType == platform::kRemovableMedia;
}

bool LiesOnOneDisk(const platform::VolumeDevice& device) {
  std::array<std::uint8_t, kDiskExtentsReplySize> reply{};
  std::uint32_t returned = 0;
  return platform::DeviceIoControl(device, platform::kIoctlVolumeGetVolumeDiskExtents, nullptr, 0,
                                   reply.data(), reply.size(), &returned);
}

// A removable drive that is not taken for a card, and why.
void LogRefused(const std::u16string& driveName, std::string_view reason) {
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
    platform::VolumeDevice device = platform::OpenVolumeDevice(devicePath);
    if (!device.IsOpen()) {
      LogRefused(driveName, "its block device is gone");
      continue;
    }
    const bool hasMedia = HasRemovableMedia(device);
    if (!hasMedia || !LiesOnOneDisk(device)) {
      LogRefused(driveName, hasMedia ? "it lies on more than one disk" : "no medium in the drive");
      device.Close();
      continue;
    }
    driveList.AddString(driveName);
    added = true;
    device.Close();
  }
  return added;
}

bool IsUpgradeCard(std::u16string_view driveName) {
  const std::u16string drive(driveName);
  const std::uint32_t privateAttributes = platform::GetFileAttributes(drive + u"\\private");
  if (privateAttributes == platform::kInvalidAttributes ||
      (privateAttributes & platform::kAttrDirectory) == 0) {
    return false;
  }
  if (EntryExists(drive + u"\\korvane.dol")) return true;
  return EntryExists(drive + u"\\" + u"zulp.dol");
}
