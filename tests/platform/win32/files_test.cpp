// The file services on the system's own calls, in a fresh folder below the temporary folder.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/system.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Wine's ntdll exports wine_get_version and Windows's does not, so finding that export is the
// test; a missing ntdll module also answers false.
bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Win32Files : public testing::Test {
 protected:
  std::u16string Path(const std::string& name) const { return (folder_.path() / name).u16string(); }
  // Google Test builds a new fixture for each test, so every test starts in its own empty folder.
  testsupport::TempFolder folder_{"pelmo-files"};
};

TEST_F(Win32Files, CreateWriteReadSeekSizeWithBothSeparators) {
  File out = File::CreateAlways(Path("a.bin"), kAttrArchive);
  ASSERT_TRUE(out.IsOpen());
  ASSERT_TRUE(out.Write("hello world", 11));
  out.Close();

  // Turns each backslash into a forward slash, so the same file is reopened by a path that uses
  // the other separator.
  std::u16string forward = Path("a.bin");
  for (char16_t& c : forward) {
    if (c == u'\\') c = u'/';
  }
  File in = File::OpenRead(forward, ShareMode::Read);
  ASSERT_TRUE(in.IsOpen());
  EXPECT_TRUE(in.CanSeek());
  EXPECT_EQ(in.Size(), 11);
  // Five bytes back from the end of the 11-byte file lands at 11 - 5 = 6, the start of "world".
  ASSERT_TRUE(in.Seek(-5, SeekOrigin::End));
  EXPECT_EQ(in.Position(), 6);
  char buffer[16] = {};
  std::size_t got = 0;
  ASSERT_TRUE(in.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "world");
  // A read at the end still succeeds and reports zero bytes, so end of file is not a failure.
  ASSERT_TRUE(in.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
}

TEST_F(Win32Files, ReadAtLeavesThePositionAlone) {
  { std::ofstream(folder_.path() / "r.bin") << "0123456789"; }
  File in = File::OpenRead(Path("r.bin"), ShareMode::Read);
  ASSERT_TRUE(in.IsOpen());
  ASSERT_TRUE(in.Seek(2, SeekOrigin::Begin));
  char buffer[8] = {};
  std::size_t got = 0;
  // Offset 7 of the 10-byte file leaves three bytes, "789", and the position set by Seek stays at
  // 2.
  ASSERT_TRUE(in.ReadAt(7, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "789");
  EXPECT_EQ(in.Position(), 2);
}

TEST_F(Win32Files, ExclusiveOpenKeepsOthersOut) {
  { std::ofstream(folder_.path() / "x.bin") << "x"; }
  File first = File::OpenRead(Path("x.bin"), ShareMode::Exclusive);
  ASSERT_TRUE(first.IsOpen());
  // While the exclusive handle is open, even a reader that shares reading is refused; after Close
  // the same open succeeds.
  EXPECT_FALSE(File::OpenRead(Path("x.bin"), ShareMode::Read).IsOpen());
  first.Close();
  EXPECT_TRUE(File::OpenRead(Path("x.bin"), ShareMode::Read).IsOpen());
}

TEST_F(Win32Files, AttributesAreTheSystemsAndReadOnlyRefusesARecreate) {
  File out = File::CreateAlways(Path("ro.bin"), kAttrReadOnly | kAttrHidden);
  ASSERT_TRUE(out.IsOpen());
  out.Close();
  const std::uint32_t attributes = GetFileAttributes(Path("ro.bin"));
  // Only the three bits under test are compared, so other attributes the system adds do not
  // matter.
  EXPECT_EQ(attributes & (kAttrReadOnly | kAttrHidden | kAttrDirectory),
            kAttrReadOnly | kAttrHidden);
  EXPECT_FALSE(File::CreateAlways(Path("ro.bin"), kAttrNormal).IsOpen());
  EXPECT_NE(GetFileAttributes(folder_.path().u16string()) & kAttrDirectory, 0u);
  EXPECT_EQ(GetFileAttributes(Path("missing")), kInvalidAttributes);
  // Drops the read-only attribute again so the file can be removed with the fixture's folder,
  // since Windows refuses to delete a read-only file.
  SetFileAttributesW(folder_.path().wstring().append(L"\\ro.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32Files, AFolderIsNoFile) {
  ASSERT_TRUE(CreateDirectory(Path("sub")));
  EXPECT_FALSE(CreateDirectory(Path("sub")));
  EXPECT_FALSE(File::OpenRead(Path("sub"), ShareMode::Read).IsOpen());
  EXPECT_FALSE(File::CreateAlways(Path("sub"), kAttrNormal).IsOpen());
  EXPECT_FALSE(DeleteFile(Path("sub")));
  { std::ofstream(folder_.path() / "sub" / "f") << "f"; }
  // The folder now holds f, so removing it must fail; FlushDirectory works on it while it exists
  // and fails once it is gone.
  EXPECT_FALSE(RemoveDirectory(Path("sub")));
  EXPECT_TRUE(FlushDirectory(Path("sub")));
  EXPECT_TRUE(DeleteFile(Path("sub\\f")));
  EXPECT_TRUE(RemoveDirectory(Path("sub")));
  EXPECT_FALSE(PathExists(Path("sub")));
  EXPECT_FALSE(FlushDirectory(Path("sub")));
}

TEST_F(Win32Files, TimesAreSetToTheHundredNanoseconds) {
  File out = File::CreateAlways(Path("t.bin"), kAttrArchive);
  ASSERT_TRUE(out.IsOpen());
  const FileTime creation = FileTimeFromUnix(1000000000, 0);
  const FileTime access = FileTimeFromUnix(1234567890, 123456700);
  // Every nanosecond part is a whole multiple of 100, so each value survives as exact ticks, e.g.
  // 123456700 ns is 1234567 ticks.
  const FileTime write = FileTimeFromUnix(315532800, 9999900);
  ASSERT_TRUE(out.SetTimes(&creation, &access, &write));
  out.Close();

  HANDLE handle = CreateFileW(folder_.path().wstring().append(L"\\t.bin").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(handle, &c, &a, &w));
  CloseHandle(handle);
  // Joins the two 32-bit halves into one 64-bit tick count, e.g. high 1 and low 5 give 2^32 + 5.
  auto ticks = [](const FILETIME& t) {
    return (static_cast<FileTime>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // wine keeps files on a Linux file system, which has no settable creation time.
  if (!RunsUnderWine()) {
    EXPECT_EQ(ticks(c), creation);
  }
  EXPECT_EQ(ticks(a), access);
  EXPECT_EQ(ticks(w), write);
}

TEST_F(Win32Files, FlushVolumeOfAnExistingPath) {
  { std::ofstream(folder_.path() / "written.bin") << "data"; }
  EXPECT_TRUE(FlushVolume(Path("written.bin")));
  EXPECT_FALSE(FlushVolume(Path("missing")));
}

TEST_F(Win32Files, NulInAPathFails) {
  // The string keeps its NUL and the trailing b; if the NUL ended the path, the call would reach a
  // file named a, so both calls must fail instead.
  const std::u16string bad = Path("a") + std::u16string(1, u'\0') + u"b";
  EXPECT_FALSE(File::CreateAlways(bad, kAttrNormal).IsOpen());
  EXPECT_EQ(GetFileAttributes(bad), kInvalidAttributes);
}

}  // namespace
