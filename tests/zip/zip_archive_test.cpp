// ZipArchive on archives built byte by byte: entry descriptions (names, attributes, times), the
// count query and bad indexes, and extraction into a base directory with its failure results.

#include "zip/zip_archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/drive_table.h"
#include "platform/files.h"
#include "zip_test_support.h"
#include "zip_writer.h"

namespace {

using namespace ziptest;
using zip::ZipArchive;
using zip::ZipEntryInfo;
using zip::ZipResult;

// FromUnix below adds kEpoch to seconds scaled by kTicks, so a Unix second count becomes a
// platform::FileTime tick count. For example, FromUnix(0) is kEpoch and FromUnix(1) is
// 116444736010000000.
constexpr std::uint64_t kTicks = 10000000ULL;
constexpr std::uint64_t kEpoch = 116444736000000000ULL;

// The product is taken in signed 64-bit so negative seconds work. FromUnix(-86400) is
// 116444736000000000 - 864000000000 = 116443872000000000, which the NegativeSeconds case relies
// on.
platform::FileTime FromUnix(std::int64_t seconds) {
  return static_cast<platform::FileTime>(seconds * static_cast<std::int64_t>(kTicks) +
                                         static_cast<std::int64_t>(kEpoch));
}

// Every test here runs in UTC so that DOS times have known file times.
class ArchiveTest : public testing::Test {
 protected:
  // Saves the caller's TZ before forcing UTC, so TearDown can put back either the old value or its
  // absence.
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz != nullptr) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    // tzset must follow setenv: the C library reads TZ only when told to, so without it DOS times
    // would still convert in the old zone.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Restores TZ after each test so that later tests and other suites see the zone they started
  // with.
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      // Unsetting, rather than setting an empty value, brings back the state where TZ was never
      // defined.
      unsetenv("TZ");
    }
    tzset();
  }

  // Rewrites package.zip on every call, replacing any earlier archive. It points the base
  // directory at "out" only when Open succeeded; that folder is not created here.
  std::unique_ptr<ZipArchive> OpenArchive(const TestArchive& source) {
    WriteBytes(temp_.path() / "package.zip", BuildZip(source));
    auto archive = ZipArchive::Open(temp_.U16("package.zip"));
    if (archive) archive->SetBaseDirectory(temp_.U16("out"));
    return archive;
  }
  // Unlike the win32 helper, this joins the relative path as given, with no separator conversion.
  fs::path Out(const std::string& relative = "") const { return temp_.path() / "out" / relative; }

  TempFolder temp_;

 private:
  // Holds TZ's old text only when hadTz_ is true; an empty savedTz_ alone cannot tell "unset" from
  // "set to empty".
  std::string savedTz_;
  bool hadTz_ = false;
};

// Wraps a list of entries in a TestArchive with default archive-wide fields.
TestArchive Archive(std::vector<TestEntry> entries) {
  TestArchive archive;
  archive.entries = std::move(entries);
  return archive;
}

// Extracts an entry under its own stored name. A failing GetEntryInfo result is returned as is, so
// description errors surface before any file is touched.
ZipResult Extract(ZipArchive* archive, std::int32_t index) {
  ZipEntryInfo info;
  const ZipResult described = archive->GetEntryInfo(index, &info);
  if (described != ZipResult::Success) return described;
  return archive->ExtractEntry(index, info.name);
}

// Three kinds of input must each give nullptr with CannotOpen in the out-parameter: a missing
// file, a non-archive file and a directory.
TEST_F(ArchiveTest, OpenRefusesMissingFilesAndNonArchives) {
  ZipResult result = ZipResult::Success;
  EXPECT_EQ(ZipArchive::Open(temp_.U16("missing.zip"), &result), nullptr);
  EXPECT_EQ(result, ZipResult::CannotOpen);
  WriteBytes(temp_.path() / "text.zip", "just text");
  EXPECT_EQ(ZipArchive::Open(temp_.U16("text.zip"), &result), nullptr);
  EXPECT_EQ(result, ZipResult::CannotOpen);
  fs::create_directory(temp_.path() / "folder.zip");
  EXPECT_EQ(ZipArchive::Open(temp_.U16("folder.zip"), &result), nullptr);
  EXPECT_EQ(result, ZipResult::CannotOpen);
}

// Index -1 is the count query for GetEntryInfo, but the same -1 is BadArgument for ExtractEntry.
TEST_F(ArchiveTest, CountQueryAndIndexesOutOfRange) {
  auto archive = OpenArchive(Archive({Entry("a"), Entry("b"), Entry("c")}));
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  info.name = u"stale";
  info.attributes = 7;
  // The count query wipes the stale name and attributes and puts the entry count, 3, into
  // info.index.
  ASSERT_EQ(archive->GetEntryInfo(-1, &info), ZipResult::Success);
  EXPECT_EQ(info.index, 3);
  EXPECT_TRUE(info.name.empty());
  EXPECT_EQ(info.attributes, 0u);
  EXPECT_EQ(info.writeTime, 0u);
  EXPECT_EQ(info.uncompressedSize, 0u);
  // Valid indexes are 0..2. Both extremes of int32 are checked, along with one past the end.
  for (const std::int32_t bad : {-2, 3, 4, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(archive->GetEntryInfo(bad, &info), ZipResult::BadArgument) << bad;
  }
  for (const std::int32_t bad : {-1, -2, 3, INT32_MAX}) {
    EXPECT_EQ(archive->ExtractEntry(bad, u"x"), ZipResult::BadArgument) << bad;
  }
  // Refused extractions create nothing, not even the target named by the caller.
  EXPECT_FALSE(fs::exists(Out("x")));
  ASSERT_EQ(archive->GetEntryInfo(2, &info), ZipResult::Success);
  EXPECT_EQ(info.index, 2);
  EXPECT_EQ(info.name, u"c");
}

// With no entries, the count is 0 and index 0 is already out of range.
TEST_F(ArchiveTest, EmptyArchiveCountsZero) {
  auto archive = OpenArchive(TestArchive{});
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(-1, &info), ZipResult::Success);
  EXPECT_EQ(info.index, 0);
  EXPECT_EQ(archive->GetEntryInfo(0, &info), ZipResult::BadArgument);
}

// After Close, every call answers BadArgument instead of touching the released archive.
TEST_F(ArchiveTest, ClosedReaderAnswersBadArgument) {
  auto archive = OpenArchive(Archive({Entry("a")}));
  ASSERT_NE(archive, nullptr);
  archive->Close();
  ZipEntryInfo info;
  EXPECT_EQ(archive->GetEntryInfo(0, &info), ZipResult::BadArgument);
  EXPECT_EQ(archive->ExtractEntry(0, u"a"), ZipResult::BadArgument);
}

// Method 14 is not one the reader handles. The entry is BadEntry for both description and
// extraction, and the next entry still extracts.
TEST_F(ArchiveTest, OtherMethodIsBadEntryAndTheReaderStaysUsable) {
  TestEntry other = Entry("other.bin");
  other.method = 14;
  auto archive = OpenArchive(Archive({other, Entry("next.txt", "next")}));
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  EXPECT_EQ(archive->GetEntryInfo(0, &info), ZipResult::BadEntry);
  EXPECT_EQ(archive->ExtractEntry(0, u"other.bin"), ZipResult::BadEntry);
  EXPECT_FALSE(fs::exists(Out("other.bin")));
  EXPECT_EQ(Extract(archive.get(), 1), ZipResult::Success);
  EXPECT_EQ(ReadBytes(Out("next.txt")), "next");
}

// Describing index 1 fills the cache that later calls rely on.
TEST_F(ArchiveTest, DescriptionIsCachedForTheLastIndex) {
  // Entries large enough that the reader cannot be holding the first one's bytes in memory.
  auto archive = OpenArchive(
      Archive({Entry("first", std::string(40000, '1')), Entry("second", std::string(40000, '2'))}));
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(1, &info), ZipResult::Success);
  // The archive is cut short under the open reader: only the cached entry can still be described.
  fs::resize_file(temp_.path() / "package.zip", 10);
  ZipEntryInfo again;
  ASSERT_EQ(archive->GetEntryInfo(1, &again), ZipResult::Success);
  EXPECT_EQ(again.name, u"second");
  EXPECT_EQ(again.uncompressedSize, 40000u);
  // Index 0 was never cached and must be read again, which the cut file refuses.
  EXPECT_EQ(archive->GetEntryInfo(0, &again), ZipResult::BadEntry);
}

// One row pairs a raw entry name with the name the sanitiser must return, both written with
// forward slashes.
struct NameCase {
  const char* raw;
  const char* sanitised;
};

class Names : public testing::TestWithParam<NameCase> {};

// Turns every '/' into '\\' so the same table also checks the backslash form of each name.
std::string WithBackslashes(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// Both separator styles must give the same result, in the style of the input.
TEST_P(Names, SanitisedInBothSeparatorStyles) {
  const NameCase& c = GetParam();
  EXPECT_EQ(zip::SanitizeEntryName(platform::Utf8ToUtf16(c.raw)),
            platform::Utf8ToUtf16(c.sanitised));
  EXPECT_EQ(zip::SanitizeEntryName(platform::Utf8ToUtf16(WithBackslashes(c.raw))),
            platform::Utf8ToUtf16(WithBackslashes(c.sanitised)));
}

// The rows show the rules. A drive prefix and leading separators are dropped, ".." removes the
// folder before it, and ".." past the top is dropped. Names that resolve to nothing give "". Dots
// inside a name stay, and a trailing separator is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, Names,
    testing::Values(NameCase{"C:/x/y.txt", "x/y.txt"}, NameCase{"/abs/p", "abs/p"},
                    NameCase{"a/../b", "b"}, NameCase{"a/../../b", "b"}, NameCase{"../x", "x"},
                    NameCase{"a/b/../../..", ""}, NameCase{"//server/share/f", "server/share/f"},
                    NameCase{"..", ""}, NameCase{"C:../../x", "x"},
                    NameCase{"x/y/z.txt", "x/y/z.txt"}, NameCase{"a..b/c..", "a..b/c.."},
                    NameCase{"dir/", "dir/"}));

// ".." is recognised whichever separator sits on either side of it.
TEST(NamesMixed, MixedSeparatorsAreCaught) {
  EXPECT_EQ(zip::SanitizeEntryName(u"a\\../b"), u"b");
  EXPECT_EQ(zip::SanitizeEntryName(u"a/..\\b"), u"b");
  EXPECT_EQ(zip::SanitizeEntryName(u"..\\../x"), u"x");
}

// The sanitised names from the table decide where each file lands, so nothing appears beside
// package.zip.
TEST_F(ArchiveTest, ClimbingNamesLandInsideTheBaseDirectory) {
  auto archive = OpenArchive(Archive(
      {Entry("../../escape.txt", "e"), Entry("/abs/p.txt", "p"), Entry("C:\\dos\\q.txt", "q")}));
  ASSERT_NE(archive, nullptr);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(Extract(archive.get(), i), ZipResult::Success);
  // ListTree gives sorted relative paths, one per line, with folders ending in '/'.
  EXPECT_EQ(ListTree(temp_.path()),
            "out/\nout/abs/\nout/abs/p.txt\nout/dos/\nout/dos/q.txt\n"
            "out/escape.txt\npackage.zip\n");
}

// Names marked UTF-8 (flag bit 11) are UTF-8 even where their bytes are not; unmarked names that
// are not UTF-8 are CP437 (tests/zip/foreign_archives_test.cpp).
TEST_F(ArchiveTest, NameBytesDecodeAsUtf8WithReplacementCharacters) {
  // Entry 0 is unmarked, but its bytes are valid UTF-8 and decode as é. Entries 1 and 2 are marked
  // through flags.
  TestEntry bad = Entry("bad\xff\xfe.txt");
  TestEntry cut = Entry("cut\xe2\x82.txt");
  bad.flags = cut.flags = 0x0800;
  auto archive = OpenArchive(Archive({Entry("caf\xc3\xa9.txt"), bad, cut}));
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(0, &info), ZipResult::Success);
  EXPECT_EQ(info.name, u"caf\u00e9.txt");
  ASSERT_EQ(archive->GetEntryInfo(1, &info), ZipResult::Success);
  // Each invalid byte gives its own U+FFFD, so two bytes give two.
  EXPECT_EQ(info.name, u"bad\uFFFD\uFFFD.txt");
  ASSERT_EQ(archive->GetEntryInfo(2, &info), ZipResult::Success);
  // A three-byte sequence missing its last byte gives a single U+FFFD.
  EXPECT_EQ(info.name, u"cut\uFFFD.txt");
  // The name with replacement characters is still usable as a target; info still holds entry 2's
  // name.
  EXPECT_EQ(archive->ExtractEntry(1, info.name), ZipResult::Success);
}

// 259 characters is the longest name accepted. A name with an embedded NUL is refused rather than
// cut at "evil".
TEST_F(ArchiveTest, NamesThatWouldBeCutShortAreRefused) {
  auto archive = OpenArchive(Archive({Entry(std::string(260, 'n')), Entry(std::string(259, 'n')),
                                      Entry(std::string("evil\0.txt", 9)), Entry("fine")}));
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  EXPECT_EQ(archive->GetEntryInfo(0, &info), ZipResult::BadEntry);
  // The caller's short target name does not help: the entry itself is refused before its name is
  // used.
  EXPECT_EQ(archive->ExtractEntry(0, u"n"), ZipResult::BadEntry);
  ASSERT_EQ(archive->GetEntryInfo(1, &info), ZipResult::Success);
  EXPECT_EQ(info.name.size(), 259u);
  EXPECT_EQ(archive->GetEntryInfo(2, &info), ZipResult::BadEntry);
  EXPECT_EQ(Extract(archive.get(), 3), ZipResult::Success);
  EXPECT_EQ(ListTree(Out()), "fine\n");
}

// Here the limit is on the whole target path (base plus name), not only the entry name.
TEST_F(ArchiveTest, TargetPathLongerThanTheBufferIsRefused) {
  const std::string base = (temp_.path() / "out").string() + "/";
  // base plus fits is exactly 259 characters. base plus longer is 260, and base plus "d/" plus
  // longer is 262; only the first is accepted.
  const std::string fits(259 - base.size(), 'f');
  const std::string longer(260 - base.size(), 'g');
  auto archive = OpenArchive(Archive({Entry(fits), Entry(longer), Entry("d/" + longer)}));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(archive.get(), 0), ZipResult::Success);
  EXPECT_EQ(Extract(archive.get(), 1), ZipResult::CannotOpen);
  EXPECT_EQ(Extract(archive.get(), 2), ZipResult::CannotOpen);
  // Refused entries make nothing: no file, and no folder "d" for entry 2.
  EXPECT_EQ(ListTree(Out()), fits + "\n");
}

// Inputs to MapEntryAttributes: versionMadeBy carries the host in its high byte, external is the
// raw external attributes, and attributes is the expected result.
struct AttributeCase {
  const char* name;
  std::uint16_t versionMadeBy;
  std::uint32_t external;
  std::uint32_t attributes;
};

class Attributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(Attributes, MappedByHost) {
  EXPECT_EQ(zip::MapEntryAttributes(GetParam().versionMadeBy, GetParam().external),
            GetParam().attributes);
}

// Host 0 keeps only the DOS bits in 0x37. Hosts 6, 10, 13 and 3 map the Unix mode in the high
// half: no owner write bit adds 0x01, a file gets 0x20 and a folder 0x10 plus 0x20. Hosts 7, 11
// and 14 keep the low DOS bits as they are. Host 0x13 ignores its DOS bits and uses the mode. In
// "UnixGroupWriteOnly" only the owner's write bit counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, Attributes,
    testing::Values(AttributeCase{"DosArchive", 0x0014, 0x20, 0x20},
                    AttributeCase{"DosAllBits", 0x0014, 0x37, 0x37},
                    AttributeCase{"DosIgnoresOtherBits", 0x0014, 0xffffffc8u, 0x0},
                    AttributeCase{"Host6UsesUnixMode", 0x0614, 0x02, 0x21},
                    AttributeCase{"Host7Hidden", 0x0714, 0x02, 0x02},
                    AttributeCase{"Host10UsesUnixMode", 0x0a14, 0x01 | (0100644u << 16), 0x20},
                    AttributeCase{"Host11ReadOnlyDirectory", 0x0b14, 0x11, 0x11},
                    AttributeCase{"Host14System", 0x0e14, 0x04, 0x04},
                    AttributeCase{"AcornUsesUnixMode", 0x0d14, 0x37, 0x21},
                    AttributeCase{"UnixFile", 0x031e, 0100644u << 16, 0x20},
                    AttributeCase{"UnixReadOnly", 0x031e, 0100444u << 16, 0x21},
                    AttributeCase{"UnixGroupWriteOnly", 0x031e, 0100464u << 16, 0x21},
                    AttributeCase{"UnixFolder", 0x031e, (040755u << 16) | 0x10, 0x30},
                    AttributeCase{"UnixReadOnlyFolder", 0x031e, 040555u << 16, 0x31},
                    AttributeCase{"MacIgnoresDosBits", 0x1314, 0x12 | (0100644u << 16), 0x20}),
    [](const testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.name); });

constexpr std::int64_t kWrite = 1600000000;   // 2020-09-13 12:26:40 UTC
constexpr std::int64_t kAccess = 1650000000;  // 2022-04-15 05:20:00 UTC
constexpr std::int64_t kCreate = 1300000000;  // 2011-03-13 07:06:40 UTC
// The entries' DOS date and time, 2025-04-12 13:17:30, in UTC.
constexpr std::int64_t kDos = 1744463850;

// One row names the local extra field to test and the Unix seconds expected for each of the three
// times.
struct TimeCase {
  const char* name;
  std::string extra;
  std::int64_t write, access, creation;
};

class Times : public ArchiveTest, public testing::WithParamInterface<TimeCase> {};

// The DOS date gives every time that the local timestamp block does not set.
TEST_P(Times, FromDosTimeThenTheTimestampBlock) {
  TestEntry e = Entry("t.txt");
  e.dosDateTime = DosDateTime(2025, 4, 12, 13, 17, 30);
  e.localExtra = GetParam().extra;
  e.centralExtra = TimestampBlock(7, {1, 2, 3});  // the central copy is never read
  auto archive = OpenArchive(Archive({e}));
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(0, &info), ZipResult::Success);
  EXPECT_EQ(info.writeTime, FromUnix(GetParam().write));
  EXPECT_EQ(info.accessTime, FromUnix(GetParam().access));
  EXPECT_EQ(info.creationTime, FromUnix(GetParam().creation));
}

// Each row lists the times the block sets by its flags and actually holds values for; all other
// times stay kDos.
std::vector<TimeCase> TimeCases() {
  const auto w = static_cast<std::int32_t>(kWrite);
  const auto a = static_cast<std::int32_t>(kAccess);
  const auto c = static_cast<std::int32_t>(kCreate);
  std::vector<TimeCase> cases;
  cases.push_back({"NoExtra", "", kDos, kDos, kDos});
  cases.push_back({"WriteOnly", TimestampBlock(1, {w}), kWrite, kDos, kDos});
  cases.push_back({"AccessOnly", TimestampBlock(2, {a}), kDos, kAccess, kDos});
  cases.push_back({"CreationOnly", TimestampBlock(4, {c}), kDos, kDos, kCreate});
  cases.push_back({"AllThree", TimestampBlock(7, {w, a, c}), kWrite, kAccess, kCreate});
  cases.push_back({"WriteAndCreation", TimestampBlock(5, {w, c}), kWrite, kDos, kCreate});
  cases.push_back({"NegativeSeconds", TimestampBlock(1, {-86400}), -86400, kDos, kDos});
  // Info-ZIP's local block: three flags, but only the write and access values.
  cases.push_back({"FlagsPromiseMoreThanThere", TimestampBlock(7, {w, a}), kWrite, kAccess, kDos});
  // The block claims 9 bytes but the extra field ends 2 bytes into the second value.
  std::string cut = TimestampBlock(3, {w, a});
  // Dropping 2 bytes leaves the access value half there: only the write time is taken.
  cut.resize(cut.size() - 2);
  cases.push_back({"ValueCutByExtraEnd", cut, kWrite, kDos, kDos});
  // The extra field goes on, but the block's own size ends after the first value.
  std::string shortBlock = TimestampBlock(3, {w, a});
  // Byte 2 is the low byte of the block's size: 5 covers the flags byte plus one 4-byte value, so
  // the access value lies outside the block.
  shortBlock[2] = 5;
  cases.push_back({"ValueOutsideBlock", shortBlock + ExtraBlock(0x9999, ""), kWrite, kDos, kDos});
  // The flag promises a write time, but no value follows, so nothing changes.
  cases.push_back({"OnlyFlagsByte", TimestampBlock(1, {}), kDos, kDos, kDos});
  // A timestamp block with no data is skipped, and so is the unrelated block after it.
  cases.push_back(
      {"EmptyBlock", ExtraBlock(0x5455, "") + ExtraBlock(0x7075, "xx"), kDos, kDos, kDos});
  // At 300 bytes, the first block's size needs both size bytes, so the walk must read a 16-bit
  // size to reach the timestamp block.
  cases.push_back({"AfterLargeBlock",
                   ExtraBlock(0x000a, std::string(300, '\x55')) + TimestampBlock(1, {w}), kWrite,
                   kDos, kDos});
  // A zero-length block and a 6-byte block are both stepped over before the access time is found.
  cases.push_back({"AfterSmallBlocks",
                   ExtraBlock(0x7875, "\x01\x04\xe8\x03\x00\x00") + ExtraBlock(0x0001, "") +
                       TimestampBlock(2, {a}),
                   kDos, kAccess, kDos});
  cases.push_back(
      {"FirstBlockWins", TimestampBlock(1, {w}) + TimestampBlock(1, {c}), kWrite, kDos, kDos});
  // "UT" here is the timestamp block's id with no size bytes after it. A header shorter than four
  // bytes is not read.
  cases.push_back(
      {"HeaderOnlyAtEnd", ExtraBlock(0x1111, "abc") + std::string("UT"), kDos, kDos, kDos});
  // The first block claims more bytes than the field holds. The walk stops there, so the valid
  // timestamp block behind it is never reached.
  cases.push_back({"BlockSizeBeyondField",
                   std::string("\x11\x11\xff\xff", 4) + TimestampBlock(1, {w}), kDos, kDos, kDos});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Times, testing::ValuesIn(TimeCases()),
                         [](const testing::TestParamInfo<TimeCase>& info) {
                           return std::string(info.param.name);
                         });

// Only entry 1 holds a valid DOS value. Entries 0 and 2..6 fall back to the earliest time.
TEST_F(ArchiveTest, DosValuesThatAreNoCalendarTimeGiveTheEarliestDosTime) {
  std::vector<TestEntry> entries;
  // 0: month and day 0. 0x0021bf7d: 1980-01-01 23:59:58, the one valid value among them.
  for (const std::uint32_t dos :
       {0u, 0x0021bf7du, DosDateTime(2021, 2, 30, 1, 0, 0), DosDateTime(2021, 13, 1, 0, 0, 0),
        DosDateTime(2021, 1, 1, 24, 0, 0), DosDateTime(2021, 1, 1, 0, 60, 0),
        (DosDateTime(2021, 1, 1, 0, 0, 0) & 0xffff0000u) | 0x1e}) {
    // Names of their own: entries that a card would take for one are refused at open.
    TestEntry e = Entry("x" + std::to_string(entries.size()));
    e.dosDateTime = dos;
    entries.push_back(e);
  }
  TestEntry replaced = Entry("ut");
  replaced.dosDateTime = 0;
  replaced.localExtra = TimestampBlock(1, {static_cast<std::int32_t>(kWrite)});
  entries.push_back(replaced);
  auto archive = OpenArchive(Archive(entries));
  ASSERT_NE(archive, nullptr);
  // 315532800 seconds after the Unix epoch is where DOS time starts.
  const platform::FileTime earliest = FromUnix(315532800);  // 1980-01-01 00:00 UTC
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(0, &info), ZipResult::Success);
  EXPECT_EQ(info.writeTime, earliest);
  EXPECT_EQ(info.creationTime, earliest);
  ASSERT_EQ(archive->GetEntryInfo(1, &info),
            ZipResult::Success);  // 23:59:58 on 1980-01-01 is valid
  // 23 h 59 min 58 s is 82800 + 3540 + 58 = 86398 seconds into the first DOS day.
  EXPECT_EQ(info.writeTime, FromUnix(315532800 + 86398));
  // Access time comes from the DOS value when no block sets it, so it shows the same fallback.
  for (std::int32_t i = 2; i < 7; ++i) {
    ASSERT_EQ(archive->GetEntryInfo(i, &info), ZipResult::Success);
    EXPECT_EQ(info.accessTime, earliest) << i;
  }
  // A block write time overrides only the write time. Access still falls back from the invalid DOS
  // value 0.
  ASSERT_EQ(archive->GetEntryInfo(7, &info), ZipResult::Success);
  EXPECT_EQ(info.writeTime, FromUnix(kWrite));
  EXPECT_EQ(info.accessTime, earliest);
}

// st is zeroed first, so a failed stat yields zero seconds rather than garbage.
timespec ModTime(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

// The stored entry sets write and access through its block, the deflated one keeps kDos, and the
// empty one sets only its write time.
TEST_F(ArchiveTest, FilesGetTheirDataAttributesAndTimes) {
  TestEntry stored = Entry("dir/sub/stored.txt", "stored bytes");
  stored.localExtra =
      TimestampBlock(3, {static_cast<std::int32_t>(kWrite), static_cast<std::int32_t>(kAccess)});
  std::string big;
  for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  TestEntry deflated = Entry("dir\\deflated.bin", big, 8);
  TestEntry readOnly = Entry("ro.txt", "read only");
  readOnly.externalAttributes = 0100444u << 16;
  TestEntry empty = Entry("empty.txt", "");
  empty.localExtra = TimestampBlock(1, {static_cast<std::int32_t>(kWrite)});
  auto archive = OpenArchive(Archive({stored, deflated, readOnly, empty}));
  ASSERT_NE(archive, nullptr);
  for (std::int32_t i = 0; i < 4; ++i) ASSERT_EQ(Extract(archive.get(), i), ZipResult::Success);
  // Closing first means no handle of the reader is still open when the results are checked.
  archive->Close();

  struct stat st {};
  ASSERT_EQ(stat(Out("dir/sub/stored.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kWrite);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(st.st_atim.tv_sec, kAccess);
  // An entry with no Unix mode keeps the owner's write bit.
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_EQ(ModTime(Out("dir/deflated.bin")).tv_sec, kDos);
  EXPECT_EQ(ModTime(Out("empty.txt")).tv_sec, kWrite);
  ASSERT_EQ(stat(Out("ro.txt").c_str(), &st), 0);
  // The read-only Unix mode ends with no write bit for anyone.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // Read only after the times were looked at: reading moves the access time.
  EXPECT_EQ(ReadBytes(Out("dir/sub/stored.txt")), "stored bytes");
  EXPECT_EQ(ReadBytes(Out("dir/deflated.bin")), big);
  EXPECT_EQ(ReadBytes(Out("ro.txt")), "read only");
  EXPECT_TRUE(fs::is_regular_file(Out("empty.txt")));
  EXPECT_EQ(fs::file_size(Out("empty.txt")), 0u);
}

// A read-only file left on the card (by an earlier run or by hand) must not block every later
// run: the new file takes its place.
TEST_F(ArchiveTest, ExistingReadOnlyTargetIsReplaced) {
  fs::create_directories(Out());
  WriteBytes(Out("locked.txt"), "old contents");
  fs::permissions(Out("locked.txt"), fs::perms::owner_read);
  // The old writable file is longer than "new", so the check below also proves the old tail is
  // gone.
  WriteBytes(Out("writable.txt"), "old contents that are longer");
  auto archive = OpenArchive(Archive({Entry("locked.txt", "new"), Entry("writable.txt", "new")}));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(archive.get(), 0), ZipResult::Success);
  EXPECT_EQ(ReadBytes(Out("locked.txt")), "new");
  EXPECT_EQ(Extract(archive.get(), 1), ZipResult::Success);
  EXPECT_EQ(ReadBytes(Out("writable.txt")), "new");
  // Replacing leaves no temporary or backup files beside the targets.
  EXPECT_EQ(ListTree(Out()), "locked.txt\nwritable.txt\n");
}

// The read-only attribute is applied after the data is written, so a read-only entry can still
// replace a writable file.
TEST_F(ArchiveTest, ReadOnlyEntryReplacesAWritableFileAndEndsReadOnly) {
  fs::create_directories(Out());
  WriteBytes(Out("f.txt"), "old");
  TestEntry e = Entry("f.txt", "new");
  e.externalAttributes = 0100444u << 16;
  auto archive = OpenArchive(Archive({e}));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(archive.get(), 0), ZipResult::Success);
  EXPECT_EQ(ReadBytes(Out("f.txt")), "new");
  struct stat st {};
  ASSERT_EQ(stat(Out("f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

// Java's jar tool and Go's writer mark a folder only by the trailing separator of its name (host
// 0, external attributes 0); a Unix mode of a file does not make it a file either.
TEST_F(ArchiveTest, NameEndingInASeparatorIsAFolderWhateverItsAttributes) {
  // Host 0 with zero external attributes still comes out as a folder because of the trailing '/'.
  TestEntry jar = Entry("META-INF/", "");
  jar.versionMadeBy = 0x0014;
  jar.externalAttributes = 0;
  TestEntry backslash = Entry("other\\", "");
  backslash.externalAttributes = 0100644u << 16;
  auto archive = OpenArchive(
      Archive({jar, backslash, Entry("META-INF/MANIFEST.MF", "Manifest-Version: 1.0")}));
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(0, &info), ZipResult::Success);
  // With attributes 0, the folder flag alone is set.
  EXPECT_EQ(info.attributes, platform::kAttrDirectory);
  ASSERT_EQ(archive->GetEntryInfo(1, &info), ZipResult::Success);
  // The Unix file mode adds only the archive bit; the folder flag still comes from the trailing
  // separator.
  EXPECT_EQ(info.attributes, platform::kAttrDirectory | platform::kAttrArchive);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(Extract(archive.get(), i), ZipResult::Success);
  EXPECT_EQ(ListTree(Out()), "META-INF/\nMETA-INF/MANIFEST.MF\nother/\n");
}

TEST_F(ArchiveTest, DirectoryEntriesMakeEveryLevelAndAcceptExistingFolders) {
  // Folder("x\\y") has no trailing separator yet becomes x/y/, and the leading "//" of "//lead/"
  // is dropped.
  auto archive =
      OpenArchive(Archive({Folder("a/b/c/"), Folder("a/b/"), Folder("x\\y"), Folder("//lead/")}));
  ASSERT_NE(archive, nullptr);
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(Extract(archive.get(), i), ZipResult::Success);
  EXPECT_EQ(ListTree(Out()), "a/\na/b/\na/b/c/\nlead/\nx/\nx/y/\n");
  // Extracting a folder that already exists succeeds and leaves the tree unchanged.
  EXPECT_EQ(archive->ExtractEntry(0, u"a/b/c/"), ZipResult::Success);
  EXPECT_EQ(ListTree(Out()), "a/\na/b/\na/b/c/\nlead/\nx/\nx/y/\n");
}

// Folders are checked again for each entry rather than remembered, so removing "d" between entries
// does not break the second one.
TEST_F(ArchiveTest, FolderRemovedBetweenEntriesIsMadeAgain) {
  auto archive = OpenArchive(Archive({Entry("d/e/one.txt", "1"), Entry("d/e/two.txt", "2")}));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(Extract(archive.get(), 0), ZipResult::Success);
  fs::remove_all(Out("d"));
  ASSERT_EQ(Extract(archive.get(), 1), ZipResult::Success);
  EXPECT_EQ(ListTree(Out()), "d/\nd/e/\nd/e/two.txt\n");
}

TEST_F(ArchiveTest, FolderEntryOverAFileChangesNothing) {
  fs::create_directories(Out());
  WriteBytes(Out("taken"), "file");
  auto archive = OpenArchive(Archive({Folder("taken/"), Entry("taken/inner.txt", "x")}));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(archive.get(), 0), ZipResult::Success);  // unmade folders are not reported
  // Because "taken" is a file, nothing can be opened inside it; the existing file keeps its data.
  EXPECT_EQ(Extract(archive.get(), 1), ZipResult::CannotOpen);
  EXPECT_EQ(ReadBytes(Out("taken")), "file");
}

struct DataCase {
  const char* name;
  TestEntry entry;
  ZipResult result;
};

class Data : public ArchiveTest, public testing::WithParamInterface<DataCase> {};

// A failing entry must leave the old file untouched. The ListTree check also proves that no
// temporary file is left behind.
TEST_P(Data, FailuresOfTheEntryData) {
  // A good file is already where the failing entry goes: it must come through unharmed, and no
  // partial copy may be left beside it.
  const std::string name = GetParam().entry.name;
  fs::create_directories(Out());
  WriteBytes(Out(name), "the good copy");
  auto archive = OpenArchive(Archive({GetParam().entry, Entry("after.txt", "after")}));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(archive.get(), 0), GetParam().result);
  EXPECT_EQ(ReadBytes(Out(name)), "the good copy");
  // The reader goes on.
  EXPECT_EQ(Extract(archive.get(), 1), ZipResult::Success);
  EXPECT_EQ(ReadBytes(Out("after.txt")), "after");
  EXPECT_EQ(ListTree(Out()), "after.txt\n" + name + "\n");
}

// Each row damages one thing: the checksum, the amount of stored data, the deflate stream, the
// declared size, or the password.
std::vector<DataCase> DataCases() {
  std::vector<DataCase> cases;
  const std::string text(50000, 'q');
  TestEntry crc = Entry("crc.txt", "data with a wrong checksum");
  crc.crc32 = 0x12345678;
  cases.push_back({"CrcMismatchStored", crc, ZipResult::DataFailed});
  TestEntry crcDeflated = Entry("crc.bin", text, 8);
  crcDeflated.crc32 = 0x12345678;
  cases.push_back({"CrcMismatchDeflated", crcDeflated, ZipResult::DataFailed});
  TestEntry shortStored = Entry("short.txt", text);
  shortStored.storedBytes = text.substr(0, 1000);
  cases.push_back({"StoredShort", shortStored, ZipResult::DataFailed});
  TestEntry cut = Entry("cut.bin", text, 8);
  cut.storedBytes = RawDeflate(text).substr(0, 20);
  cases.push_back({"DeflateCut", cut, ZipResult::DataFailed});
  TestEntry early = Entry("early.bin", text, 8);
  // The declared size of 60000 is more than the 50000 bytes the stream yields, so the stream ends
  // early.
  early.uncompressedSize = 60000;
  cases.push_back({"DeflateEndsEarly", early, ZipResult::DataFailed});
  TestEntry garbage = Entry("garbage.bin", text, 8);
  // 100 bytes of 0xff are not a valid deflate stream.
  garbage.storedBytes = std::string(100, '\xff');
  cases.push_back({"DeflateGarbage", garbage, ZipResult::DataFailed});
  TestEntry secret = Entry("secret.txt", "hidden", 8);
  secret.password = "password";
  cases.push_back({"WrongPassword", secret, ZipResult::WrongPassword});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, Data, testing::ValuesIn(DataCases()),
                         [](const testing::TestParamInfo<DataCase>& info) {
                           return std::string(info.param.name);
                         });

// The reader is given no password here, yet the entry encrypted with "" comes out whole.
TEST_F(ArchiveTest, EntryEncryptedWithTheEmptyPasswordExtracts) {
  TestEntry e = Entry("open.txt", std::string(30000, 'o'), 8);
  e.password = "";
  auto archive = OpenArchive(Archive({e}));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(Extract(archive.get(), 0), ZipResult::Success);
  EXPECT_EQ(ReadBytes(Out("open.txt")), e.data);
}

// The archive is opened without SetBaseDirectory, since only the description is read.
TEST_F(ArchiveTest, BadLocalExtraFieldIsReadFailed) {
  TestEntry e = Entry("x.txt", "");
  // The local header's extra field runs past the end of the file.
  e.localExtra = std::string(4, 'e');
  TestArchive source = Archive({e});
  std::string bytes = BuildZip(source);
  bytes[28] = '\xff';  // local extra length: 255 bytes, more than the file holds
  WriteBytes(temp_.path() / "package.zip", bytes);
  auto archive = ZipArchive::Open(temp_.U16("package.zip"));
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  // An extra field that runs past the file's end is a read failure, not BadEntry.
  EXPECT_EQ(archive->GetEntryInfo(0, &info), ZipResult::ReadFailed);
}

// The drive table maps Q to the mount folder, so "Q:" paths reach the host file system.
TEST_F(ArchiveTest, BaseDirectoryGetsASeparatorAndMayBeADrive) {
  auto archive = OpenArchive(Archive({Entry("card/file.txt", "on the card")}));
  ASSERT_NE(archive, nullptr);
  fs::create_directories(temp_.path() / "mount");
  platform::DriveTable::Instance().Set({'Q', (temp_.path() / "mount").string(), "", "", "", 0});
  EXPECT_EQ(archive->SetBaseDirectory(u"Q:"), ZipResult::Success);
  // A bare drive gets a backslash appended, and a drive that already ends in one is kept as is.
  EXPECT_EQ(archive->BaseDirectory(), u"Q:\\");
  EXPECT_EQ(archive->SetBaseDirectory(u"Q:\\"), ZipResult::Success);
  EXPECT_EQ(archive->BaseDirectory(), u"Q:\\");
  EXPECT_EQ(Extract(archive.get(), 0), ZipResult::Success);
  // The drive is removed only after extraction, which needed the mapping to resolve "Q:\\".
  platform::DriveTable::Instance().Remove('Q');
  EXPECT_EQ(ReadBytes(temp_.path() / "mount/card/file.txt"), "on the card");
  // A host path that already ends in '/' comes back unchanged.
  archive->SetBaseDirectory(u"/some/host/dir/");
  EXPECT_EQ(archive->BaseDirectory(), u"/some/host/dir/");
}

// A fresh archive with no SetBaseDirectory extracts into the current folder, here "out".
TEST_F(ArchiveTest, BaseDirectoryStartsAsTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::create_directories(Out());
  fs::current_path(Out());
  auto archive = OpenArchive(Archive({Entry("here.txt", "here")}));
  ASSERT_NE(archive, nullptr);
  auto fresh = ZipArchive::Open(temp_.U16("package.zip"));
  ASSERT_NE(fresh, nullptr);
  const std::u16string base = fresh->BaseDirectory();
  EXPECT_EQ(Extract(fresh.get(), 0), ZipResult::Success);
  // The old current folder is restored before the checks; ReadBytes uses an absolute path, so it
  // still finds the file.
  fs::current_path(before);
  // The default base, like a set drive, ends with a backslash.
  EXPECT_EQ(base.back(), u'\\');
  EXPECT_EQ(ReadBytes(Out("here.txt")), "here");
}

}  // namespace
