// Card detection on the system's drive services, under wine. scripts/windows links a folder as
// drive E: and marks it removable (HKLM\Software\Wine\Drives "e:"="floppy"); GetLogicalDrives,
// GetDriveTypeW, CreateFileW on \\.\E: and the card layout are then the system's. wine answers
// neither volume query as Windows does, so their answers are Windows' own, canned in the seam.
#include "upgrade/card_detection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/device_replies.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/win32/system.h"
#include "platform/win32/volume_queries.h"

namespace {

using namespace platform;

class RecordingDriveList : public DriveList {
 public:
  void AddString(std::u16string_view text) override { entries.emplace(text); }
  std::set<std::u16string> entries;
};

// What Windows answers for a drive: the first media type, and how many disks the volume spans.
struct CannedVolume {
  std::uint32_t mediaType = kRemovableMedia;
  std::uint32_t extents = 1;
};

void Answer(const CannedVolume& volume) {
  win32::SetVolumeQueryForTesting(win32::CannedVolumeAnswers(volume.mediaType, volume.extents));
}

class Win32CardDetection : public testing::Test {
 protected:
  void SetUp() override {
    if (GetDriveType(u"E:") != kDriveRemovable) {
      GTEST_SKIP() << "E: is no removable drive (scripts/windows sets one up)";
    }
    // The host's own call: the file services never change a removable drive by its path.
    ASSERT_TRUE(CreateDirectoryW(L"E:\\private", nullptr) || PathExists(u"E:\\private"));
  }
  void TearDown() override {
    win32::SetVolumeQueryForTesting({});
    DeleteFileW(L"E:\\korvane.dol");
    DeleteFileW(L"E:\\zulp.dol");
    RemoveDirectoryW(L"E:\\private");
  }
  static void Touch(const wchar_t* path) {
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  static std::set<std::u16string> Found() {
    RecordingDriveList list;
    FindCardDrives(list);
    return list.entries;
  }
};

TEST_F(Win32CardDetection, ARemovableCardWithEitherLoaderIsListed) {
  Answer({});
  EXPECT_FALSE(Found().count(u"E:"));  // \private alone is no card
  Touch(L"E:\\korvane.dol");
  EXPECT_TRUE(Found().count(u"E:"));
  DeleteFileW(L"E:\\korvane.dol");
  Touch(L"E:\\zulp.dol");
  EXPECT_TRUE(Found().count(u"E:"));
  EXPECT_FALSE(Found().count(u"C:"));  // a fixed drive is never asked
}

TEST_F(Win32CardDetection, FixedMediaOrSeveralDisksAreNoCard) {
  Touch(L"E:\\korvane.dol");
  ASSERT_TRUE(IsUpgradeCard(u"E:"));
  Answer({kFixedMedia, 1});
  EXPECT_FALSE(Found().count(u"E:"));
  Answer({kRemovableMedia, 2});
  EXPECT_FALSE(Found().count(u"E:"));
}

// Why a removable drive with the card layout is not taken, as the log names it: only a reply
// that does not fit one extent says the volume lies on more than one disk; a failed query names
// the system's cause.
TEST_F(Win32CardDetection, ARefusedDriveIsLoggedWithTheQuerysOwnCause) {
  Touch(L"E:\\korvane.dol");
  const auto refusal = [](const win32::VolumeQuery& query) {
    win32::SetVolumeQueryForTesting(query);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Found().count(u"E:"));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string cause = "is not taken for a card: ";
    const std::size_t at = err.find(cause);
    return at == std::string::npos ? err : err.substr(at + cause.size());
  };
  EXPECT_EQ(refusal(win32::CannedVolumeAnswers(kRemovableMedia, 2)),
            "it lies on more than one disk\n");
  const win32::VolumeQuery removable = win32::CannedVolumeAnswers(kRemovableMedia, 1);
  const std::string failed = refusal([removable](char letter, std::uint32_t code, void* output,
                                                 std::size_t size, std::uint32_t* returned) {
    if (code != kIoctlVolumeGetVolumeDiskExtents) {
      return removable(letter, code, output, size, returned);
    }
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  });
  const std::string wording = "its disk extents cannot be read: ";
  ASSERT_EQ(failed.rfind(wording, 0), 0u) << failed;
  EXPECT_GT(failed.size(), wording.size() + 1) << failed;  // the system's text follows
  EXPECT_EQ(failed.find("Success"), std::string::npos) << failed;
}

}  // namespace
