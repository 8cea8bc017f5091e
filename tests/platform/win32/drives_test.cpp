// The drive services on the system's own calls. wine answers neither volume query as Windows
// does, so the queries' answers are canned through the seam; the rest is the system's.
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/device_replies.h"
#include "platform/drive_table.h"
#include "platform/win32/system.h"
#include "platform/win32/volume_queries.h"

namespace {

using namespace platform;

TEST(Win32Drives, LettersAndTypesAreTheSystems) {
  const std::uint32_t mask = platform::GetLogicalDrives();
  EXPECT_EQ(mask, ::GetLogicalDrives());
  ASSERT_NE(mask & (1u << ('C' - 'A')), 0u);
  EXPECT_EQ(GetDriveType(u"C:"), kDriveFixed);
  EXPECT_EQ(GetDriveType(u"c:\\"), kDriveFixed);
  const auto entry = DriveTable::Instance().Find('C');
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->mountPoint, "C:\\");
}

TEST(Win32Drives, NamesThatAreNoDrive) {
  for (const char16_t* name : {u"", u"C", u"C:x", u"C:\\x", u"1:", u"\\\\.\\C:"}) {
    EXPECT_EQ(GetDriveType(name), kDriveNoRootDir);
  }
}

TEST(Win32Drives, VolumeDeviceOnlyForTheDevicePath) {
  for (const char16_t* path : {u"C:", u"\\\\.\\C", u"\\\\.\\C:\\", u"\\\\?\\C:", u"\\\\.\\1:"}) {
    EXPECT_FALSE(OpenVolumeDevice(path).IsOpen());
  }
  VolumeDevice device = OpenVolumeDevice(u"\\\\.\\C:");
  ASSERT_TRUE(device.IsOpen());
  VolumeDevice moved = std::move(device);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
}

TEST(Win32Drives, QueriesGoToTheSeamWithTheDrivesLetter) {
  char askedLetter = 0;
  std::uint32_t askedCode = 0;
  win32::SetVolumeQueryForTesting([&](char letter, std::uint32_t code, void* output,
                                      std::size_t size, std::uint32_t* returned) {
    askedLetter = letter;
    askedCode = code;
    if (size < sizeof(MediaTypesReply)) return false;
    MediaTypesReply reply{};
    reply.mediaInfoCount = 1;
    reply.mediaInfo[0].mediaType = kRemovableMedia;
    std::memcpy(output, &reply, sizeof reply);
    *returned = sizeof reply;
    return true;
  });
  VolumeDevice device = OpenVolumeDevice(u"\\\\.\\c:");
  ASSERT_TRUE(device.IsOpen());
  unsigned char reply[2048] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(DeviceIoControl(device, kIoctlStorageGetMediaTypesEx, nullptr, 0, reply, sizeof reply,
                              &returned));
  EXPECT_EQ(askedLetter, 'C');
  EXPECT_EQ(askedCode, kIoctlStorageGetMediaTypesEx);
  EXPECT_EQ(returned, sizeof(MediaTypesReply));
  std::uint32_t mediaType = 0;
  std::memcpy(&mediaType, reply + kFirstMediaTypeOffset, sizeof mediaType);
  EXPECT_EQ(mediaType, kRemovableMedia);
  EXPECT_FALSE(
      DeviceIoControl(device, kIoctlStorageGetMediaTypesEx, nullptr, 0, reply, 8, &returned));
  device.Close();
  EXPECT_FALSE(DeviceIoControl(device, kIoctlStorageGetMediaTypesEx, nullptr, 0, reply,
                               sizeof reply, &returned));
  win32::SetVolumeQueryForTesting({});
}

// The scan asks each drive's type first and opens the root of a removable drive only: a network
// drive whose server has gone, or an optical drive, is never opened. C: stands for the removable
// drive (every prefix has it); every other present letter is given the type of the case.
class Win32DriveScan : public testing::TestWithParam<std::uint32_t> {
 protected:
  ~Win32DriveScan() override {
    win32::SetDriveTypeForTesting({});
    win32::SetRootOpenWatchForTesting({});
    platform::ScanDrives();
  }
};

TEST_P(Win32DriveScan, OpensOnlyRemovableRoots) {
  const std::uint32_t others = GetParam();
  win32::SetDriveTypeForTesting(
      [others](char letter) { return letter == 'C' ? std::uint32_t{DRIVE_REMOVABLE} : others; });
  std::mutex mutex;
  std::string opened;
  win32::SetRootOpenWatchForTesting([&](char letter) {
    std::lock_guard lock(mutex);
    opened += letter;
  });
  platform::ScanDrives();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened, "C");
  }
  const std::uint32_t mask = ::GetLogicalDrives();
  ASSERT_NE(mask & ~(1u << ('C' - 'A')), 0u) << "no other drive to leave alone";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if ((mask & (1u << (letter - 'A'))) == 0) continue;
    SCOPED_TRACE(std::string(1, letter));
    const auto entry = DriveTable::Instance().Find(letter);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->removable, letter == 'C');
    // Only the removable drive is bound to the volume in it.
    EXPECT_EQ(entry->volumeRoot.has_value(), letter == 'C');
  }
  EXPECT_EQ(GetDriveType(u"C:"), kDriveRemovable);
}

INSTANTIATE_TEST_SUITE_P(Types, Win32DriveScan,
                         testing::Values(DRIVE_REMOTE, DRIVE_CDROM, DRIVE_FIXED, DRIVE_UNKNOWN,
                                         DRIVE_RAMDISK, DRIVE_NO_ROOT_DIR));

}  // namespace
