#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/drive_table.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// A fresh folder mounted as drive E: for the test's life.
class CardFolder : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelmo-files-XXXXXX";
    root_ = mkdtemp(pattern);
    DriveTable::Instance().Set(DriveEntry{'E', root_.string(), "", "", "", 0});
  }
  void TearDown() override {
    DriveTable::Instance().Remove('E');
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(CardFolder, CreateWriteReadSeekSize) {
  File out = File::CreateAlways(u"E:\\a.bin", kAttrArchive);
  ASSERT_TRUE(out.IsOpen());
  ASSERT_TRUE(out.Write("hello world", 11));
  out.Close();

  File in = File::OpenRead(u"E:/a.bin", ShareMode::Read);
  ASSERT_TRUE(in.IsOpen());
  EXPECT_TRUE(in.CanSeek());
  EXPECT_EQ(in.Size(), 11);
  ASSERT_TRUE(in.Seek(-5, SeekOrigin::End));
  EXPECT_EQ(in.Position(), 6);
  char buffer[16] = {};
  std::size_t got = 0;
  ASSERT_TRUE(in.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "world");
  ASSERT_TRUE(in.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
}

TEST_F(CardFolder, ReadAtLeavesThePositionAlone) {
  { std::ofstream(root_ / "r.bin") << "0123456789"; }
  File in = File::OpenRead(u"E:\\r.bin", ShareMode::Read);
  ASSERT_TRUE(in.IsOpen());
  ASSERT_TRUE(in.Seek(2, SeekOrigin::Begin));
  char buffer[8] = {};
  std::size_t got = 0;
  ASSERT_TRUE(in.ReadAt(6, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "6789");  // short only at the end
  ASSERT_TRUE(in.ReadAt(20, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(in.ReadAt(-1, buffer, 1, &got));
  EXPECT_EQ(in.Position(), 2);
  ASSERT_TRUE(in.Read(buffer, 3, &got));
  EXPECT_EQ(std::string(buffer, got), "234");
}

TEST_F(CardFolder, ReadOnlyAttributeAndRecreateFailure) {
  File first = File::CreateAlways(u"E:\\ro.txt", kAttrReadOnly | kAttrArchive);
  ASSERT_TRUE(first.IsOpen());
  ASSERT_TRUE(first.Write("x", 1));  // the new handle may still write
  first.Close();
  struct stat st {};
  ASSERT_EQ(stat((root_ / "ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(GetFileAttributes(u"E:\\ro.txt") & kAttrReadOnly, kAttrReadOnly);
  // Even as root, an existing read-only file cannot be created afresh.
  EXPECT_FALSE(File::CreateAlways(u"E:\\ro.txt", kAttrArchive).IsOpen());
}

TEST_F(CardFolder, TruncatingAnExistingFileAppliesTheNewAttributes) {
  { std::ofstream(root_ / "f.txt") << "old contents"; }
  fs::permissions(root_ / "f.txt", fs::perms::owner_read | fs::perms::owner_write);
  File f = File::CreateAlways(u"E:\\f.txt", kAttrReadOnly);
  ASSERT_TRUE(f.IsOpen());
  f.Close();
  EXPECT_EQ(fs::file_size(root_ / "f.txt"), 0u);
  EXPECT_EQ(GetFileAttributes(u"E:\\f.txt") & kAttrReadOnly, kAttrReadOnly);
}

TEST_F(CardFolder, NewAndReplacedFilesGetTheModeOfTheUmask) {
  const mode_t previous = umask(027);
  { std::ofstream(root_ / "old.txt") << "old contents"; }
  fs::permissions(root_ / "old.txt", fs::perms::owner_write | fs::perms::owner_read);
  File fresh = File::CreateAlways(u"E:\\new.txt", kAttrArchive);
  File replaced = File::CreateAlways(u"E:\\old.txt", kAttrArchive);
  File readOnly = File::CreateAlways(u"E:\\ro-new.txt", kAttrReadOnly);
  umask(previous);
  ASSERT_TRUE(fresh.IsOpen());
  ASSERT_TRUE(replaced.IsOpen());
  ASSERT_TRUE(readOnly.IsOpen());
  EXPECT_TRUE(fresh.CanSeek());
  EXPECT_TRUE(readOnly.Write("x", 1));
  struct stat st {};
  ASSERT_EQ(stat((root_ / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat((root_ / "old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(stat((root_ / "ro-new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0440u);
}

TEST_F(CardFolder, AttributesFoldersAndDeletion) {
  EXPECT_EQ(GetFileAttributes(u"E:\\missing"), kInvalidAttributes);
  EXPECT_FALSE(PathExists(u"E:\\missing"));
  ASSERT_TRUE(CreateDirectory(u"E:\\private"));
  EXPECT_FALSE(CreateDirectory(u"E:\\private"));           // exists
  EXPECT_FALSE(CreateDirectory(u"E:\\no\\such\\parent"));  // one level only
  EXPECT_EQ(GetFileAttributes(u"E:\\private") & kAttrDirectory, kAttrDirectory);
  EXPECT_FALSE(File::OpenRead(u"E:\\private", ShareMode::Read).IsOpen());  // folders are not files
  { std::ofstream(root_ / "private" / "x") << "x"; }
  EXPECT_FALSE(RemoveDirectory(u"E:\\private"));  // not empty
  EXPECT_FALSE(DeleteFile(u"E:\\private"));       // a folder is not a file
  EXPECT_TRUE(DeleteFile(u"E:\\private\\x"));
  EXPECT_FALSE(DeleteFile(u"E:\\private\\x"));
  EXPECT_TRUE(FlushDirectory(u"E:\\private"));
  EXPECT_TRUE(RemoveDirectory(u"E:\\private"));
  EXPECT_FALSE(PathExists(u"E:\\private"));
}

TEST_F(CardFolder, FileTimesRoundTripToThe100ns) {
  File f = File::CreateAlways(u"E:\\t.bin", kAttrArchive);
  ASSERT_TRUE(f.IsOpen());
  const FileTime creation = FileTimeFromUnix(1000000000, 0);
  const FileTime access = FileTimeFromUnix(1234567890, 123456700);
  const FileTime write = FileTimeFromUnix(315532800, 9999900);  // 1980-01-01 00:00:00.0099999
  ASSERT_TRUE(f.SetTimes(&creation, &access, &write));
  f.Close();
  struct stat st {};
  ASSERT_EQ(stat((root_ / "t.bin").c_str(), &st), 0);
  EXPECT_EQ(FileTimeFromUnix(st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec)),
            access);
  EXPECT_EQ(FileTimeFromUnix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)),
            write);
}

TEST_F(CardFolder, ExclusiveOpenRefusesASecondExclusiveOpener) {
  { std::ofstream(root_ / "m.xml") << "<VERSION>1</VERSION>"; }
  File first = File::OpenRead(u"E:\\m.xml", ShareMode::Exclusive);
  ASSERT_TRUE(first.IsOpen());
  EXPECT_FALSE(File::OpenRead(u"E:\\m.xml", ShareMode::Exclusive).IsOpen());
  first.Close();
  EXPECT_TRUE(File::OpenRead(u"E:\\m.xml", ShareMode::Exclusive).IsOpen());
}

TEST(Files, UnknownDriveAndCurrentFolder) {
  EXPECT_FALSE(File::OpenRead(u"Q:\\x", ShareMode::Read).IsOpen());
  EXPECT_FALSE(File::CreateAlways(u"Q:\\x", 0).IsOpen());
  const std::u16string cwd = GetCurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd[0], u'/');
  EXPECT_EQ(Utf16ToUtf8(cwd), fs::current_path().string());
}

}  // namespace

namespace {

TEST_F(CardFolder, FlushVolumeOfAMappedDrive) {
  File out = File::CreateAlways(u"E:\\written.bin", kAttrArchive);
  ASSERT_TRUE(out.Write("data", 4));
  out.Close();
  EXPECT_TRUE(FlushVolume(u"E:\\"));
  EXPECT_TRUE(FlushVolume(u"E:\\written.bin"));
  EXPECT_FALSE(FlushVolume(u"E:\\missing"));
  EXPECT_FALSE(FlushVolume(u"Q:\\"));
}

}  // namespace
