// Extraction on the system's own file services, under wine: where each entry lands, with which
// attributes and times (SetFileTime, creation time included; SetFileAttributesW), and that an
// entry which fails leaves the file it was to replace as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/system.h"
#include "zip/zip_archive.h"
#include "zip_test_support.h"
#include "zip_writer.h"

namespace {

using namespace ziptest;
using zip::ZipArchive;
using zip::ZipEntryInfo;
using zip::ZipResult;

DWORD Attributes(const fs::path& path) {
  return GetFileAttributesW(path.wstring().c_str());
}

class Win32Extraction : public testing::Test {
 protected:
  std::unique_ptr<ZipArchive> Open(const std::vector<TestEntry>& entries) {
    TestArchive source;
    source.entries = entries;
    WriteBytes(temp_.path() / "package.zip", BuildZip(source));
    auto archive = ZipArchive::Open(temp_.U16("package.zip"));
    if (archive) archive->SetBaseDirectory(temp_.U16("out"));
    return archive;
  }
  static ZipResult Extract(ZipArchive& archive, std::int32_t index) {
    ZipEntryInfo info;
    const ZipResult described = archive.GetEntryInfo(index, &info);
    if (described != ZipResult::Success) return described;
    return archive.ExtractEntry(index, info.name);
  }
  fs::path Out(const std::string& relative = "") const {
    return temp_.path() / "out" / fs::path(relative).make_preferred();
  }

  TempFolder temp_;
};

struct PlaceCase {
  const char* name;
  TestEntry entry;
  const char* landsAt;  // below the base folder
  bool readOnly;
  const char* tree;  // everything below the base folder afterwards
};

void PrintTo(const PlaceCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<PlaceCase> PlaceCases() {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  TestEntry unixReadOnly = Entry("ro.txt", "read only");
  unixReadOnly.externalAttributes = 0100444u << 16;
  TestEntry dosReadOnly = Entry("dos-ro.txt", "read only");
  dosReadOnly.versionMadeBy = 0x0014;
  dosReadOnly.externalAttributes = 0x21;
  return {
      {"stored, in folders", Entry("dir/sub/stored.txt", "stored bytes"), "dir/sub/stored.txt",
       false, "dir/\ndir/sub/\ndir/sub/stored.txt\n"},
      {"deflated, backslashes", Entry("dir\\deflated.bin", big, 8), "dir/deflated.bin", false,
       "dir/\ndir/deflated.bin\n"},
      {"empty", Entry("empty.txt", ""), "empty.txt", false, "empty.txt\n"},
      {"climbing", Entry("../../escape.txt", "e"), "escape.txt", false, "escape.txt\n"},
      {"from the root", Entry("/abs/p.txt", "p"), "abs/p.txt", false, "abs/\nabs/p.txt\n"},
      {"with a drive", Entry("C:\\dos\\q.txt", "q"), "dos/q.txt", false, "dos/\ndos/q.txt\n"},
      {"Unix read-only", unixReadOnly, "ro.txt", true, "ro.txt\n"},
      {"DOS read-only", dosReadOnly, "dos-ro.txt", true, "dos-ro.txt\n"},
  };
}

class Win32Place : public Win32Extraction, public testing::WithParamInterface<PlaceCase> {};

TEST_P(Win32Place, LandsInsideTheBaseWithItsDataAndAttributes) {
  auto archive = Open({GetParam().entry});
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(Extract(*archive, 0), ZipResult::Success);
  archive->Close();
  const fs::path target = Out(GetParam().landsAt);
  EXPECT_EQ(ReadBytes(target), GetParam().entry.data);
  const DWORD attributes = Attributes(target);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, GetParam().readOnly);
  EXPECT_EQ(ListTree(Out()), GetParam().tree);
  // Nothing outside the base.
  std::vector<std::string> top;
  for (const auto& item : fs::directory_iterator(temp_.path())) {
    top.push_back(item.path().filename().string());
  }
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"out", "package.zip"}));
}

INSTANTIATE_TEST_SUITE_P(Table, Win32Place, testing::ValuesIn(PlaceCases()));

constexpr std::uint64_t kTicks = 10000000ULL;
constexpr std::uint64_t kEpoch = 116444736000000000ULL;
constexpr std::int32_t kWrite = 1600000000;   // 2020-09-13 12:26:40 UTC
constexpr std::int32_t kAccess = 1650000000;  // 2022-04-15 05:20:00 UTC
constexpr std::int32_t kCreate = 1300000000;  // 2011-03-13 07:06:40 UTC

std::uint64_t FromUnix(std::int64_t seconds) {
  return static_cast<std::uint64_t>(seconds) * kTicks + kEpoch;
}

std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The timestamp block's times are UTC, whatever the system's time zone. (wine keeps no creation
// time on a Linux file system: it shows the write time, so that one is not looked at.)
TEST_F(Win32Extraction, TheFileGetsTheEntrysTimes) {
  TestEntry e = Entry("t.txt", "timed");
  e.localExtra = TimestampBlock(7, {kWrite, kAccess, kCreate});
  auto archive = Open({e});
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(Extract(*archive, 0), ZipResult::Success);
  archive->Close();
  HANDLE file = CreateFileW(Out("t.txt").wstring().c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME creation{}, access{}, write{};
  const bool read = GetFileTime(file, &creation, &access, &write);
  CloseHandle(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(Ticks(write), FromUnix(kWrite));
  EXPECT_EQ(Ticks(access), FromUnix(kAccess));
}

TEST_F(Win32Extraction, AReadOnlyFileInTheWayIsReplaced) {
  fs::create_directories(Out());
  WriteBytes(Out("locked.txt"), "old contents");
  ASSERT_TRUE(SetFileAttributesW(Out("locked.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  auto archive = Open({Entry("locked.txt", "new")});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(*archive, 0), ZipResult::Success);
  EXPECT_EQ(ReadBytes(Out("locked.txt")), "new");
  EXPECT_EQ(ListTree(Out()), "locked.txt\n");
}

// A run that ended in the middle of a file left its temporary file beside the target: the next
// run that writes into that folder removes it, read-only or not. A temporary file of a process
// that still runs (this one) and a file that only looks alike stay.
TEST_F(Win32Extraction, LeftoversOfAnEndedRunGoWhereTheNextRunWrites) {
  const std::string ended = ".a.elf.pelmo-2147483644-7";  // no process has that id
  const std::string running = ".b.elf.pelmo-" + std::to_string(GetCurrentProcessId()) + "-0";
  fs::create_directories(Out("apps"));
  for (const std::string& name : {ended, running, std::string(".notes.pelmo-x")}) {
    WriteBytes(Out("apps/" + name), "half a file");
  }
  ASSERT_TRUE(SetFileAttributesW(Out("apps/" + ended).wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  auto archive = Open({Entry("apps/a.elf", "new a")});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(*archive, 0), ZipResult::Success);
  EXPECT_EQ(ListTree(Out("apps")), running + "\n.notes.pelmo-x\na.elf\n");
}

TEST_F(Win32Extraction, AFolderEntryOverAFileChangesNothing) {
  fs::create_directories(Out());
  WriteBytes(Out("taken"), "file");
  TestEntry folder = Entry("taken/", "");
  folder.externalAttributes = (040755u << 16) | 0x10;
  auto archive = Open({folder, Entry("taken/inner.txt", "x")});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(*archive, 0), ZipResult::Success);  // unmade folders are not reported
  EXPECT_EQ(Extract(*archive, 1), ZipResult::CannotOpen);
  EXPECT_EQ(ReadBytes(Out("taken")), "file");
}

struct FailureCase {
  const char* name;
  TestEntry entry;
  ZipResult result;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<FailureCase> FailureCases() {
  const std::string text(50000, 'q');
  TestEntry crc = Entry("crc.txt", "data with a wrong checksum");
  crc.crc32 = 0x12345678;
  TestEntry crcDeflated = Entry("crc.bin", text, 8);
  crcDeflated.crc32 = 0x12345678;
  TestEntry shortStored = Entry("short.txt", text);
  shortStored.storedBytes = text.substr(0, 1000);
  TestEntry cut = Entry("cut.bin", text, 8);
  cut.storedBytes = RawDeflate(text).substr(0, 20);
  TestEntry secret = Entry("secret.txt", "hidden", 8);
  secret.password = "password";
  return {
      {"CRC-32 mismatch, stored", crc, ZipResult::DataFailed},
      {"CRC-32 mismatch, deflated", crcDeflated, ZipResult::DataFailed},
      {"stored data cut short", shortStored, ZipResult::DataFailed},
      {"deflated data cut short", cut, ZipResult::DataFailed},
      {"wrong password", secret, ZipResult::WrongPassword},
  };
}

class Win32Failure : public Win32Extraction, public testing::WithParamInterface<FailureCase> {};

// A good file is already where the failing entry goes: it comes through unharmed, no partial
// copy is left beside it, and the reader goes on with the next entry.
TEST_P(Win32Failure, LeavesTheOldFileAsItWas) {
  const std::string name = GetParam().entry.name;
  fs::create_directories(Out());
  WriteBytes(Out(name), "the good copy");
  auto archive = Open({GetParam().entry, Entry("after.txt", "after")});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(*archive, 0), GetParam().result);
  EXPECT_EQ(ReadBytes(Out(name)), "the good copy");
  EXPECT_EQ(Extract(*archive, 1), ZipResult::Success);
  EXPECT_EQ(ReadBytes(Out("after.txt")), "after");
  EXPECT_EQ(ListTree(Out()), "after.txt\n" + name + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, Win32Failure, testing::ValuesIn(FailureCases()));

}  // namespace
