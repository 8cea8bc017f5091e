// What extraction does to what is already at the target: files are replaced only when the new
// one is complete, links and special files are never followed or opened, and archives that share
// bytes between entries, are ZIP64, or do not fit the target are refused before anything is
// written.

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "zip/zip_archive.h"
#include "zip_test_support.h"
#include "zip_writer.h"

namespace {

using namespace ziptest;
using zip::ZipArchive;
using zip::ZipEntryInfo;
using zip::ZipResult;

// A test that would hang on a FIFO ends the process instead of waiting forever.
class TimeLimit {
 public:
  explicit TimeLimit(unsigned seconds) { alarm(seconds); }
  ~TimeLimit() { alarm(0); }
};

class SafeExtraction : public testing::Test {
 protected:
  SafeExtraction() { fs::create_directories(Out()); }
  ~SafeExtraction() override {
    platform::SetModeChangeForTesting(nullptr);
    platform::SetFreeSpaceForTesting(std::nullopt);
  }

  std::unique_ptr<ZipArchive> Open(const std::string& bytes) { return OpenPackage(temp_, bytes); }
  std::unique_ptr<ZipArchive> Open(std::vector<TestEntry> entries) {
    return OpenPackage(temp_, std::move(entries));
  }
  // Every entry in order; the results joined with ','.
  static std::string ExtractAll(ZipArchive* archive) {
    ZipEntryInfo count;
    archive->GetEntryInfo(-1, &count);
    std::string results;
    for (std::int32_t i = 0; i < count.index; ++i) {
      ZipEntryInfo info;
      ZipResult result = archive->GetEntryInfo(i, &info);
      if (result == ZipResult::Success) result = archive->ExtractEntry(i, info.name);
      results += std::string(results.empty() ? "" : ",") + zip::ZipResultName(result);
    }
    return results;
  }
  fs::path Out(const std::string& relative = "") const { return temp_.path() / "out" / relative; }

  TempFolder temp_;
};

TestEntry ReadOnly(TestEntry e) {
  e.externalAttributes = 0100444u << 16;
  return e;
}

// File systems that keep no modes (FUSE FAT: ENOSYS) or do not let this user change them (EPERM)
// still get the data; a real failure of the mode change fails the entry and keeps the old file.
struct ModeCase {
  const char* name;
  int error;
  const char* result;
  const char* content;
};

int modeError = 0;
int FailingModeChange(int, unsigned) {
  errno = modeError;
  return -1;
}

class ModeChange : public SafeExtraction, public testing::WithParamInterface<ModeCase> {};

TEST_P(ModeChange, RefusedModeChangeKeepsTheData) {
  modeError = GetParam().error;
  platform::SetModeChangeForTesting(&FailingModeChange);
  WriteBytes(Out("zulp.xml"), "<VERSION>1.0</VERSION>");
  auto archive = Open({ReadOnly(Entry("zulp.xml", "<VERSION>2.0</VERSION>"))});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(ExtractAll(archive.get()), GetParam().result);
  EXPECT_EQ(ReadBytes(Out("zulp.xml")), GetParam().content);
  EXPECT_EQ(ListTree(Out()), "zulp.xml\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ModeChange,
    testing::Values(ModeCase{"ENOSYS", ENOSYS, "Success", "<VERSION>2.0</VERSION>"},
                    ModeCase{"EPERM", EPERM, "Success", "<VERSION>2.0</VERSION>"},
                    ModeCase{"EOPNOTSUPP", EOPNOTSUPP, "Success", "<VERSION>2.0</VERSION>"},
                    ModeCase{"EIO", EIO, "CannotOpen", "<VERSION>1.0</VERSION>"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// Where nothing has the entry's name yet, an InPlace file is already under its name, data and
// all, while its attributes are still being set; a Whole one shows there only once complete. The
// mode change of a read-only entry, the step before the rename, looks at the name.
struct NewFileCase {
  const char* name;
  zip::NewFile newFile;
  bool namedWhileIncomplete;
};

std::string watchedName;
bool seenUnderItsName = false;
int WatchingModeChange(int fd, unsigned mode) {
  seenUnderItsName = ReadBytes(watchedName) == "<VERSION>2.0</VERSION>";
  return fchmod(fd, mode);
}

class NewFileAppearance : public SafeExtraction, public testing::WithParamInterface<NewFileCase> {};

TEST_P(NewFileAppearance, WholeShowsTheNameOnlyWhenComplete) {
  watchedName = Out("zulp.xml").string();
  seenUnderItsName = false;
  platform::SetModeChangeForTesting(&WatchingModeChange);
  auto archive = Open({ReadOnly(Entry("zulp.xml", "<VERSION>2.0</VERSION>"))});
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(0, &info), ZipResult::Success);
  EXPECT_EQ(archive->ExtractEntry(0, info.name, GetParam().newFile), ZipResult::Success);
  EXPECT_EQ(seenUnderItsName, GetParam().namedWhileIncomplete);
  EXPECT_EQ(ReadBytes(Out("zulp.xml")), "<VERSION>2.0</VERSION>");
  EXPECT_EQ(ListTree(Out()), "zulp.xml\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, NewFileAppearance,
                         testing::Values(NewFileCase{"InPlace", zip::NewFile::InPlace, true},
                                         NewFileCase{"Whole", zip::NewFile::Whole, false}),
                         [](const testing::TestParamInfo<NewFileCase>& info) {
                           return std::string(info.param.name);
                         });

// A card mounted with uid=0 holds files of another owner: they are replaced, not written into.
// Files that replace old ones and files with new names, mixed in one folder: each ends with its
// own data and nothing else is left in the folder.
TEST_F(SafeExtraction, OldAndNewNamesInOneFolderLeaveOnlyThePackagesFiles) {
  fs::create_directories(Out("apps"));
  WriteBytes(Out("apps/b.elf"), "old b");
  WriteBytes(Out("apps/d.elf"), "old d");
  auto archive = Open({Entry("apps/a.elf", "new a"), Entry("apps/b.elf", "new b"),
                       Entry("apps/c.elf", "new c"), Entry("apps/d.elf", "new d"),
                       Entry("apps/e.elf", "new e")});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(ExtractAll(archive.get()), "Success,Success,Success,Success,Success");
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(Out("apps"))) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.elf", "b.elf", "c.elf", "d.elf", "e.elf"}));
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(ReadBytes(Out(std::string("apps/") + name + ".elf")), std::string("new ") + name);
  }
}

// A run that ended in the middle of a file (power lost, killed) left its temporary file beside
// the target: the next run that writes into that folder removes it. A temporary file of a
// process that still runs, a file that only looks alike, and other folders stay as they are.
TEST_F(SafeExtraction, LeftoversOfAnEndedRunGoWhereTheNextRunWrites) {
  const std::string ended = ".pelmo-2147483646-7.tmp";  // no process has that id
  const std::string running = ".pelmo-" + std::to_string(getppid()) + "-0.tmp";
  fs::create_directories(Out("apps"));
  fs::create_directories(Out("other"));
  for (const std::string& name : {ended, running, std::string(".pelmo-notes.tmp")}) {
    WriteBytes(Out("apps/" + name), "half a file");
  }
  WriteBytes(Out("other/" + ended), "half a file");
  auto archive = Open({Entry("apps/a.elf", "new a"), Entry("apps/b.elf", "new b")});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(ExtractAll(archive.get()), "Success,Success");
  EXPECT_FALSE(fs::exists(Out("apps/" + ended)));
  EXPECT_TRUE(fs::exists(Out("apps/" + running)));
  EXPECT_TRUE(fs::exists(Out("apps/.pelmo-notes.tmp")));
  EXPECT_TRUE(fs::exists(Out("other/" + ended)));
  EXPECT_EQ(ReadBytes(Out("apps/a.elf")), "new a");
}

TEST_F(SafeExtraction, FileOfAnotherOwnerIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  WriteBytes(Out("zulp.dol"), "old loader");
  ASSERT_EQ(chown(Out("zulp.dol").c_str(), 4242, 4242), 0);
  ASSERT_EQ(chmod(Out("zulp.dol").c_str(), 0444), 0);
  auto archive = Open({ReadOnly(Entry("zulp.dol", "new loader"))});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(ExtractAll(archive.get()), "Success");
  EXPECT_EQ(ReadBytes(Out("zulp.dol")), "new loader");
}

TEST_F(SafeExtraction, LinksAtTargetPathsAreReplacedNeverFollowed) {
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  WriteBytes(outside / "victim.txt", "precious");
  fs::create_directory_symlink(outside, Out("private"));
  fs::create_symlink(outside / "victim.txt", Out("zulp.xml"));
  fs::create_directory_symlink(outside, Out("folder"));
  TestEntry folder = Entry("folder/", "");
  auto archive =
      Open({Entry("private/victim.txt", "through the link"),
            Entry("zulp.xml", "<VERSION>2.0</VERSION>"), folder, Entry("folder/x", "x")});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(ExtractAll(archive.get()), "Success,Success,Success,Success");
  EXPECT_EQ(ListTree(outside), "victim.txt\n");
  EXPECT_EQ(ReadBytes(outside / "victim.txt"), "precious");
  EXPECT_EQ(ListTree(Out()), "folder/\nfolder/x\nprivate/\nprivate/victim.txt\nzulp.xml\n");
  EXPECT_FALSE(fs::is_symlink(Out("private")));
  EXPECT_FALSE(fs::is_symlink(Out("zulp.xml")));
  EXPECT_EQ(ReadBytes(Out("zulp.xml")), "<VERSION>2.0</VERSION>");
}

TEST_F(SafeExtraction, FifoAtAnEntryPathIsReplacedWithoutWaiting) {
  TimeLimit limit(20);
  ASSERT_EQ(mkfifo(Out("zulp.dol").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(Out("pipe").c_str(), 0644), 0);
  auto archive = Open({Entry("zulp.dol", "loader"), Entry("pipe/inner.txt", "x")});
  ASSERT_NE(archive, nullptr);
  // A FIFO where a folder belongs is no folder: that entry fails, and the FIFO stays.
  EXPECT_EQ(ExtractAll(archive.get()), "Success,CannotOpen");
  EXPECT_TRUE(fs::is_regular_file(Out("zulp.dol")));
  EXPECT_EQ(ReadBytes(Out("zulp.dol")), "loader");
  EXPECT_TRUE(fs::is_fifo(Out("pipe")));
}

// One entry's bytes reached through many records fill a card from a tiny package; entries whose
// bytes overlap, or run into the central directory, are refused with the whole archive.
TEST_F(SafeExtraction, ArchivesWhoseEntriesShareBytesAreRefused) {
  const std::string big(1 << 20, 'b');
  std::vector<TestEntry> bomb = {Entry("f00", big, 8)};
  for (int i = 1; i < 64; ++i) {
    TestEntry copy = Entry(std::string("f") + (i < 10 ? "0" : "") + std::to_string(i), "", 8);
    copy.sharesDataOf = 0;
    copy.crc32 = Crc32(big);
    copy.compressedSize = static_cast<std::uint32_t>(RawDeflate(big).size());
    copy.uncompressedSize = static_cast<std::uint32_t>(big.size());
    bomb.push_back(copy);
  }
  TestEntry intoNext = Entry("a.txt", "aaaa");
  intoNext.compressedSize = 40;  // the data would cover the next entry's header
  TestEntry intoDirectory = Entry("z.txt", "zzzz");
  intoDirectory.compressedSize = 10;  // the data would reach into the central directory
  const std::vector<std::vector<TestEntry>> cases = {
      bomb, {intoNext, Entry("b.txt", "bbbb")}, {Entry("y.txt"), intoDirectory}};
  for (const auto& entries : cases) {
    EXPECT_EQ(Open(entries), nullptr) << entries.size() << " entries, first " << entries[0].name;
  }
  EXPECT_EQ(ListTree(Out()), "");
}

// A local extra field that pushes an entry's data into the next one fails that entry only.
TEST_F(SafeExtraction, LocalExtraFieldReachingIntoTheNextEntryFailsTheEntry) {
  TestArchive source;
  source.entries = {Entry("a.txt", "aaaa"), Entry("b.txt", "bbbb")};
  std::string bytes = BuildZip(source);
  bytes[28] = 20;  // a.txt's local extra length: 20 bytes, reaching into b.txt's header
  auto archive = Open(bytes);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->ExtractEntry(0, u"a.txt"), ZipResult::DataFailed);
  EXPECT_EQ(archive->ExtractEntry(1, u"b.txt"), ZipResult::Success);
  EXPECT_EQ(ListTree(Out()), "b.txt\n");
}

// Info-ZIP writes ZIP64 records for data from a pipe; such archives are refused at open rather
// than read with every offset wrong.
TEST_F(SafeExtraction, Zip64ArchiveIsRefusedAtOpen) {
  const fs::path archive = temp_.path() / "z64.zip";
  ASSERT_TRUE(RunShell("printf x | zip -q " + archive.string() + " -"));
  ZipResult result = ZipResult::Success;
  EXPECT_EQ(ZipArchive::Open(temp_.U16("z64.zip"), &result), nullptr);
  EXPECT_EQ(result, ZipResult::CannotOpen);

  // Escape values in a central record with a ZIP64 block, or in an end record with a ZIP64 end
  // record, are ZIP64 as well (without those records they are plain values: see
  // tests/zip/foreign_archives_test.cpp).
  TestArchive escaped;
  escaped.entries = {Entry("e.txt")};
  escaped.entriesOnDisk = 0xffff;
  escaped.entriesTotal = 0xffff;
  escaped.zip64End = true;
  EXPECT_EQ(Open(BuildZip(escaped)), nullptr);
  TestEntry wide = Entry("w.txt");
  wide.uncompressedSize = 0xffffffff;
  wide.centralExtra = Zip64Block({4});
  EXPECT_EQ(Open({wide}), nullptr);
}

struct RoomCase {
  const char* name;
  std::uint64_t freeBytes;
  std::string existing;  // bytes of the file already at big.bin; empty for none
  ZipResult result;
};

class Room : public SafeExtraction, public testing::WithParamInterface<RoomCase> {};

// Declared sizes in whole blocks against the free space; the file that is replaced counts back
// in, except while its replacement is being written.
TEST_P(Room, DeclaredSizesAgainstTheFreeSpace) {
  std::uint64_t free = 0;
  std::uint64_t block = 0;
  ASSERT_TRUE(platform::GetFreeSpace(temp_.U16("out"), &free, &block));
  if (!GetParam().existing.empty()) WriteBytes(Out("big.bin"), GetParam().existing);
  platform::SetFreeSpaceForTesting(GetParam().freeBytes * block);
  // 3 blocks of data and a new folder (one block).
  auto archive = Open({Entry("big.bin", std::string(3 * block, 'x'), 8), Entry("new/", "")});
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->CheckRoom(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Room,
    testing::Values(RoomCase{"Fits", 4, "", ZipResult::Success},
                    RoomCase{"OneBlockShort", 3, "", ZipResult::WriteFailed},
                    // 1 block replaced: 2 more, the folder, and the old block while writing.
                    RoomCase{"ReplacedFileCountsBackIn", 4, "old", ZipResult::Success},
                    RoomCase{"ReplacedFileStillNeedsRoomWhileWritten", 3, "old",
                             ZipResult::WriteFailed}),
    [](const testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

// A package that would not fit as new files fits because of the files it replaces: all of them
// count back in but the largest.
TEST_F(SafeExtraction, FilesReplacedByAnUpdateMakeItFit) {
  std::uint64_t free = 0;
  std::uint64_t block = 0;
  ASSERT_TRUE(platform::GetFreeSpace(temp_.U16("out"), &free, &block));
  const std::string twoBlocks(2 * block, 'o');
  WriteBytes(Out("a.bin"), twoBlocks);
  WriteBytes(Out("b.bin"), twoBlocks);
  auto archive = Open({Entry("a.bin", std::string(2 * block, 'a'), 8),
                       Entry("b.bin", std::string(2 * block, 'b'), 8)});
  ASSERT_NE(archive, nullptr);
  platform::SetFreeSpaceForTesting(2 * block);
  EXPECT_EQ(archive->CheckRoom(), ZipResult::Success);
  platform::SetFreeSpaceForTesting(2 * block - 1);
  EXPECT_EQ(archive->CheckRoom(), ZipResult::WriteFailed);
}

TEST_F(SafeExtraction, RoomIsCheckedOnTheFolderThatWillHoldTheBase) {
  auto archive = Open({Entry("a.txt")});
  ASSERT_NE(archive, nullptr);
  archive->SetBaseDirectory(temp_.U16("not/made/yet"));
  EXPECT_EQ(archive->CheckRoom(), ZipResult::Success);
  platform::SetFreeSpaceForTesting(0);
  EXPECT_EQ(archive->CheckRoom(), ZipResult::WriteFailed);
}

}  // namespace
