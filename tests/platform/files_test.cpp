// The file services' contract, the same on both hosts, in a fresh folder below the temporary
// folder: on Linux it is mounted as drive E:, so that every path goes through the drive table; on
// Windows it is named by its own path. What the system itself keeps (modes, attributes, times) is
// read past the services, through the host's own calls.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/text.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include "platform/win32/system.h"
#include "win32/wine.h"
#else
#include <sys/stat.h>

#include "platform/drive_table.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace platform;

// The times the system keeps for a file; the creation time only where it can be set (not on
// Linux, nor under wine, which keeps its files on a Linux file system).
struct SystemTimes {
  std::optional<FileTime> creation;
  FileTime access = 0;
  FileTime write = 0;
};

// The host's side of the checks.
#ifdef _WIN32
// Hidden is one of the system's own attributes, kept as given.
constexpr std::uint32_t kKeptAttributes = kAttrReadOnly | kAttrHidden;

std::u16string SystemPathOf(const fs::path& folder, const std::string& name) {
  return (folder / name).u16string();
}

bool WritableOnTheHost(const fs::path& file) {
  const DWORD attributes = GetFileAttributesW(file.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::optional<SystemTimes> ReadSystemTimes(const fs::path& file) {
  HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  FILETIME c{}, a{}, w{};
  const bool read = GetFileTime(handle, &c, &a, &w) != 0;
  CloseHandle(handle);
  if (!read) return std::nullopt;
  auto ticks = [](const FILETIME& t) {
    return (static_cast<FileTime>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  SystemTimes times{std::nullopt, ticks(a), ticks(w)};
  if (!testsupport::RunsUnderWine()) times.creation = ticks(c);
  return times;
}
#else
// Hidden and system have no effect on Linux: only read-only is kept, as the mode's write bits.
constexpr std::uint32_t kKeptAttributes = kAttrReadOnly;

std::u16string SystemPathOf(const fs::path& /*folder*/, const std::string& name) {
  return u"E:\\" + Utf8ToUtf16(name);
}

bool WritableOnTheHost(const fs::path& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
}

std::optional<SystemTimes> ReadSystemTimes(const fs::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return std::nullopt;
  return SystemTimes{
      std::nullopt,
      FileTimeFromUnix(st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec)),
      FileTimeFromUnix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec))};
}
#endif

class Files : public testing::Test {
 protected:
#ifndef _WIN32
  void SetUp() override {
    DriveTable::Instance().Set(DriveEntry{'E', folder_.path().string(), "", "", "", 0});
  }
  void TearDown() override {
    DriveTable::Instance().Remove('E');
  }
#endif
  // The system path of `name` in the folder ("" names the folder itself), and its host path.
  std::u16string Path(const std::string& name) const {
    return SystemPathOf(folder_.path(), name);
  }
  fs::path HostPath(const std::string& name) const {
    return folder_.path() / name;
  }
  // Makes the file `name` in the folder as an extraction makes files: its data written into a
  // replacement file, which is then put in place with the attributes.
  bool MakeFile(const std::string& name, std::string_view data, std::uint32_t attributes) const {
    const Folder folder = Folder::Open(Path(""));
    ReplacementFile file = ReplacementFile::Create(folder, Utf8ToUtf16(name));
    return file.IsOpen() && file.Data().Write(data.data(), data.size()) && file.Commit(attributes);
  }

  testsupport::TempFolder folder_{"pelmo-files"};
};

std::u16string WithForwardSeparators(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
  return path;
}

TEST_F(Files, WriteReadSeekSizeWithBothSeparators) {
  ASSERT_TRUE(MakeFile("a.bin", "hello world", kAttrArchive));

  File in = File::OpenRead(WithForwardSeparators(Path("a.bin")), ShareMode::Read);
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

TEST_F(Files, ReadAtLeavesThePositionAlone) {
  { std::ofstream(HostPath("r.bin")) << "0123456789"; }
  File in = File::OpenRead(Path("r.bin"), ShareMode::Read);
  ASSERT_TRUE(in.IsOpen());
  ASSERT_TRUE(in.Seek(2, SeekOrigin::Begin));
  char buffer[8] = {};
  std::size_t got = 0;
  ASSERT_TRUE(in.ReadAt(6, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "6789");  // short only at the end
  ASSERT_TRUE(in.ReadAt(7, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "789");
  ASSERT_TRUE(in.ReadAt(20, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(in.ReadAt(-1, buffer, 1, &got));
  EXPECT_EQ(in.Position(), 2);
  ASSERT_TRUE(in.Read(buffer, 3, &got));
  EXPECT_EQ(std::string(buffer, got), "234");
}

TEST_F(Files, ReadOnlyAttributeIsTheSystems) {
  ASSERT_TRUE(MakeFile("ro.txt", "x", kAttrReadOnly | kAttrHidden | kAttrArchive));
  EXPECT_FALSE(WritableOnTheHost(HostPath("ro.txt")));
  EXPECT_EQ(GetFileAttributes(Path("ro.txt")) & (kAttrReadOnly | kAttrHidden | kAttrDirectory),
            kKeptAttributes);
  EXPECT_NE(GetFileAttributes(Path("")) & kAttrDirectory, 0u);
  EXPECT_EQ(GetFileAttributes(Path("missing")), kInvalidAttributes);
  // The folder can be removed with the file in it again.
  fs::permissions(HostPath("ro.txt"), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(Files, AttributesFoldersAndDeletion) {
  EXPECT_EQ(GetFileAttributes(Path("missing")), kInvalidAttributes);
  EXPECT_FALSE(PathExists(Path("missing")));
  ASSERT_TRUE(CreateDirectory(Path("private")));
  EXPECT_FALSE(CreateDirectory(Path("private")));           // exists
  EXPECT_FALSE(CreateDirectory(Path("no\\such\\parent")));  // one level only
  EXPECT_EQ(GetFileAttributes(Path("private")) & kAttrDirectory, kAttrDirectory);
  EXPECT_FALSE(File::OpenRead(Path("private"), ShareMode::Read).IsOpen());  // folders are no files
  { std::ofstream(HostPath("private") / "x") << "x"; }
  const Folder folder = Folder::Open(Path(""));
  ASSERT_TRUE(folder.IsOpen());
  EXPECT_FALSE(folder.RemoveFolder(u"private"));  // not empty
  EXPECT_FALSE(folder.DeleteFile(u"private"));    // a folder is not a file
  {
    const Folder inside = folder.OpenChild(u"private");
    EXPECT_TRUE(inside.DeleteFile(u"x"));
    EXPECT_FALSE(inside.DeleteFile(u"x"));
  }
  EXPECT_TRUE(FlushDirectory(Path("private")));
  EXPECT_TRUE(folder.RemoveFolder(u"private"));
  EXPECT_FALSE(PathExists(Path("private")));
  EXPECT_FALSE(FlushDirectory(Path("private")));
}

TEST_F(Files, FileTimesRoundTripToThe100ns) {
  const Folder folder = Folder::Open(Path(""));
  ReplacementFile f = ReplacementFile::Create(folder, u"t.bin");
  ASSERT_TRUE(f.IsOpen());
  const FileTime creation = FileTimeFromUnix(1000000000, 0);
  const FileTime access = FileTimeFromUnix(1234567890, 123456700);
  const FileTime write = FileTimeFromUnix(315532800, 9999900);  // 1980-01-01 00:00:00.0099999
  ASSERT_TRUE(f.Data().SetTimes(&creation, &access, &write));
  ASSERT_TRUE(f.Commit(kAttrArchive));
  const auto times = ReadSystemTimes(HostPath("t.bin"));
  ASSERT_TRUE(times.has_value());
  if (times->creation) {
    EXPECT_EQ(*times->creation, creation);
  }
  EXPECT_EQ(times->access, access);
  EXPECT_EQ(times->write, write);
}

TEST_F(Files, ExclusiveOpenRefusesASecondExclusiveOpener) {
  { std::ofstream(HostPath("m.xml")) << "<VERSION>1</VERSION>"; }
  File first = File::OpenRead(Path("m.xml"), ShareMode::Exclusive);
  ASSERT_TRUE(first.IsOpen());
  EXPECT_FALSE(File::OpenRead(Path("m.xml"), ShareMode::Exclusive).IsOpen());
#ifdef _WIN32
  // Windows' sharing keeps every other opener out; Linux's advisory lock only other lockers.
  EXPECT_FALSE(File::OpenRead(Path("m.xml"), ShareMode::Read).IsOpen());
#endif
  first.Close();
  EXPECT_TRUE(File::OpenRead(Path("m.xml"), ShareMode::Exclusive).IsOpen());
  EXPECT_TRUE(File::OpenRead(Path("m.xml"), ShareMode::Read).IsOpen());
}

TEST_F(Files, FlushVolumeOfAnExistingPath) {
  { std::ofstream(HostPath("written.bin")) << "data"; }
  EXPECT_TRUE(FlushVolume(Path("")));
  EXPECT_TRUE(FlushVolume(Path("written.bin")));
  EXPECT_FALSE(FlushVolume(Path("missing")));
  EXPECT_FALSE(FlushVolume(u"Q:\\"));
}

TEST_F(Files, NulInAPathFails) {
  const std::u16string bad = Path("a") + std::u16string(1, u'\0') + u"b";
  EXPECT_FALSE(File::OpenRead(bad, ShareMode::Read).IsOpen());
  EXPECT_FALSE(CreateDirectory(bad));
  EXPECT_FALSE(Folder::Open(bad).IsOpen());
  EXPECT_EQ(GetFileAttributes(bad), kInvalidAttributes);
}

TEST(FilesWithoutAFolder, UnknownDriveAndCurrentFolder) {
  EXPECT_FALSE(File::OpenRead(u"Q:\\x", ShareMode::Read).IsOpen());
  EXPECT_FALSE(CreateDirectory(u"Q:\\x"));
  const std::u16string cwd = GetCurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd, fs::current_path().u16string());
#ifndef _WIN32
  EXPECT_EQ(cwd[0], u'/');  // a host path
#endif
}

// Linux's mode bits, which Windows files do not have.
#ifndef _WIN32
TEST_F(Files, ReplacingAnExistingFileAppliesTheNewAttributes) {
  { std::ofstream(HostPath("f.txt")) << "old contents"; }
  fs::permissions(HostPath("f.txt"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(MakeFile("f.txt", "", kAttrReadOnly));
  EXPECT_EQ(fs::file_size(HostPath("f.txt")), 0u);
  EXPECT_EQ(GetFileAttributes(Path("f.txt")) & kAttrReadOnly, kAttrReadOnly);
}

TEST_F(Files, NewAndReplacedFilesGetTheModeOfTheUmask) {
  const mode_t previous = umask(027);
  { std::ofstream(HostPath("old.txt")) << "old contents"; }
  fs::permissions(HostPath("old.txt"), fs::perms::owner_write | fs::perms::owner_read);
  const Folder folder = Folder::Open(Path(""));
  ReplacementFile fresh = ReplacementFile::Create(folder, u"new.txt");
  ReplacementFile replaced = ReplacementFile::Create(folder, u"old.txt");
  ReplacementFile readOnly = ReplacementFile::Create(folder, u"ro-new.txt");
  umask(previous);
  ASSERT_TRUE(fresh.IsOpen());
  ASSERT_TRUE(replaced.IsOpen());
  ASSERT_TRUE(readOnly.IsOpen());
  EXPECT_TRUE(fresh.Data().CanSeek());
  EXPECT_TRUE(readOnly.Data().Write("x", 1));
  ASSERT_TRUE(fresh.Commit(kAttrArchive));
  ASSERT_TRUE(replaced.Commit(kAttrArchive));
  ASSERT_TRUE(readOnly.Commit(kAttrReadOnly));
  struct stat st {};
  ASSERT_EQ(stat(HostPath("new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(HostPath("old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(stat(HostPath("ro-new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0440u);
}
#endif

}  // namespace
