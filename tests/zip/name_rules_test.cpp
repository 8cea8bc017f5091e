// Which entry names reach the card, one table for both hosts: the same package must make the same
// card whether the wizard runs on Linux or on Windows. A name that FAT or NTFS would change
// (trailing dots or spaces dropped), cannot hold (<>:"|?*, control characters) or that names a
// Windows device is refused by the extraction with CannotOpen and nothing is made; every other
// name lands as the entry gives it, "." segments passed over as the folder walk does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"
#include "zip/zip_archive.h"
#include "zip_test_support.h"
#include "zip_writer.h"

namespace {

using namespace ziptest;
using zip::ZipArchive;
using zip::ZipEntryInfo;
using zip::ZipResult;

struct NameCase {
  const char* label;
  std::string name;  // as the archive holds it, UTF-8
  bool folder;       // a folder entry (its attributes say so), not only by its trailing '/'
  ZipResult result;
  const char* tree;  // everything below the base folder afterwards
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.label;
}

NameCase Kept(const char* label, std::string name, const char* tree, bool folder = false) {
  return {label, std::move(name), folder, ZipResult::Success, tree};
}

NameCase Refused(const char* label, std::string name, bool folder = false) {
  return {label, std::move(name), folder, ZipResult::CannotOpen, ""};
}

std::vector<NameCase> NameCases() {
  return {
      Kept("dot segment", "a/./h8.txt", "a/\na/h8.txt\n"),
      Kept("leading dot segment", "./h9.txt", "h9.txt\n"),
      Kept("doubled separator", "a//b.txt", "a/\na/b.txt\n"),
      Kept("folder with a dot segment", "a/./b/", "a/\na/b/\n", true),
      Kept("folder of dots and separators", "./", "", true),
      Kept("device name as a prefix", "CONSOLE.txt", "CONSOLE.txt\n"),
      Kept("port number past 9", "COM10", "COM10\n"),
      Kept("port without a number", "lpt.txt", "lpt.txt\n"),
      Kept("device name inside a name", "my nul.txt", "my nul.txt\n"),
      Kept("leading space", " lead.txt", " lead.txt\n"),
      Kept("inner and leading dots", ".hidden/a..b.txt", ".hidden/\n.hidden/a..b.txt\n"),
      Kept("punctuation FAT keeps", "a;b,c+d=e[f]#%&'.txt", "a;b,c+d=e[f]#%&'.txt\n"),
      Kept("not ASCII", "caf\xc3\xa9/\xe5\x90\x8d.txt",
           "caf\xc3\xa9/\ncaf\xc3\xa9/\xe5\x90\x8d.txt\n"),
      Refused("folder of dots only", "....//h12.txt"),
      Refused("manifest with a trailing dot", "zulp.xml."),
      Refused("folder with a trailing dot", "dir./f.txt"),
      Refused("trailing space", "f.txt "),
      Refused("folder with a trailing space", "dir /f.txt"),
      Refused("two dots at the end", "a/.."),
      Refused("CON", "CON"),
      Refused("con with an extension", "con.txt"),
      Refused("NUL in a folder", "sub/Nul"),
      Refused("AUX with two extensions", "aux.tar.gz"),
      Refused("PRN before a space", "PRN .txt"),
      Refused("COM1", "COM1"),
      Refused("com9 with an extension", "com9.log"),
      Refused("COM superscript one", "COM\xc2\xb9.txt"),
      Refused("LPT1", "LPT1"),
      Refused("lpt9 as a folder", "lpt9/f.txt"),
      Refused("console output", "CONOUT$"),
      Refused("less than", "a<b.txt"),
      Refused("greater than", "a>b.txt"),
      Refused("colon (a stream on NTFS)", "x/ab:c.txt"),
      Refused("double quote", "a\"b.txt"),
      Refused("bar", "a|b.txt"),
      Refused("question mark", "a?b.txt"),
      Refused("asterisk", "a*b.txt"),
      Refused("tab", "tab\t.txt"),
      Refused("control character in a folder", "dir\x1f/f.txt"),
      Refused("device folder entry", "con/", true),
      Refused("folder entry with a trailing dot", "a./", true),
      Refused("folder name longer than 255", "d/" + std::string(256, 'x') + "/", true),
  };
}

class EntryNames : public testing::TestWithParam<NameCase> {
 protected:
  TempFolder temp_;
};

TEST_P(EntryNames, LandAsGivenOrAreRefusedAlike) {
  const NameCase& c = GetParam();
  TestEntry entry;
  entry.name = c.name;
  entry.data = c.folder ? "" : "data";
  if (c.folder) entry.externalAttributes = (040755u << 16) | 0x10;
  TestArchive source;
  source.entries = {entry};
  WriteBytes(temp_.path() / "package.zip", BuildZip(source));
  fs::create_directories(temp_.path() / "out");
  std::unique_ptr<ZipArchive> archive = ZipArchive::Open(temp_.U16("package.zip"));
  ASSERT_NE(archive, nullptr);
  archive->SetBaseDirectory(temp_.U16("out"));

  // The description keeps the name as the entry gives it; only the extraction decides.
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(0, &info), ZipResult::Success);
  EXPECT_EQ(info.name, platform::Utf8ToUtf16(c.name));
  EXPECT_EQ(archive->ExtractEntry(0, info.name), c.result);
  archive->Close();
  EXPECT_EQ(ListTree(temp_.path() / "out"), c.tree);
}

INSTANTIATE_TEST_SUITE_P(Table, EntryNames, testing::ValuesIn(NameCases()));

// Two entries that a FAT or exFAT card would take for one file or folder: the archive is refused
// at open, and the pair is named. Names are UTF-8 unless `cp437` says the first is in the code
// page (flag bit 11 clear and bytes that are no UTF-8).
struct ClashCase {
  const char* label;
  std::vector<TestEntry> entries;
  std::int32_t first;  // -1: no clash, the archive opens
  std::int32_t second;
};

void PrintTo(const ClashCase& c, std::ostream* out) {
  *out << c.label;
}

TestEntry Utf8Flagged(const std::string& name) {
  TestEntry entry = Entry(name);
  entry.flags = 0x800;
  return entry;
}

std::vector<ClashCase> ClashCases() {
  return {
      {"case pair", {Entry("zulp.dol"), Entry("A.TXT"), Entry("a.txt")}, 1, 2},
      {"folders in two cases",
       {Entry("Private/zulp/x.bin"), Entry("zulp.dol"), Entry("private/zulp/X.BIN")},
       0,
       2},
      {"exact duplicate", {Entry("private/zulp/x.bin"), Entry("private/zulp/x.bin")}, 0, 1},
      {"CP437 and UTF-8 alike",
       {Entry("\x81"
              "ber.txt"),
        Utf8Flagged("\xc3\xbc"
                    "ber.txt")},
       0,
       1},
      {"CP437 capital and UTF-8 small",
       {Entry("\x9a"
              "BER.TXT"),
        Utf8Flagged("\xc3\xbc"
                    "ber.txt")},
       0,
       1},
      {"Greek in two cases", {Entry("\xce\xa9.bin"), Entry("\xcf\x89.bin")}, 0, 1},
      {"trailing dot", {Entry("a.txt"), Entry("a.txt.")}, 0, 1},
      {"backslash and slash", {Entry("a\\b.txt"), Entry("a/b.txt")}, 0, 1},
      {"dot segment", {Entry("./a/b.txt"), Entry("a/b.txt")}, 0, 1},
      {"file where a folder is needed", {Entry("a"), Entry("x"), Entry("A/b")}, 0, 2},
      {"file and folder entry", {Folder("Data/"), Entry("data")}, 0, 1},
      {"one folder spelled two ways", {Entry("Private/a"), Entry("private/b")}, 0, 1},
      {"folder spelled two ways further apart",
       {Entry("Sub/a"), Entry("sub/b/c"), Entry("Sub/d")},
       0,
       1},
      {"folder entry and a file inside in another case",
       {Folder("Saves/"), Entry("saves/1")},
       0,
       1},
      {"folder entry twice", {Folder("private/"), Folder("private/")}, -1, -1},
      {"folder entry and its files", {Folder("private/zulp/"), Entry("private/zulp/x")}, -1, -1},
      {"a dot is no separator", {Entry("a.b"), Entry("a/b"), Entry("a b")}, -1, -1},
      {"sharp s is no SS", {Entry("\xc3\x9f.txt"), Entry("SS.txt")}, -1, -1},
      {"composed and decomposed", {Entry("\xc3\xbc.txt"), Entry("u\xcc\x88.txt")}, -1, -1},
      {"prefix that is no folder", {Entry("ab"), Entry("a/b")}, -1, -1},
  };
}

class EntryNameClashes : public testing::TestWithParam<ClashCase> {
 protected:
  TempFolder temp_;
};

TEST_P(EntryNameClashes, ArchiveIsRefusedAtOpen) {
  const ClashCase& c = GetParam();
  TestArchive source;
  source.entries = c.entries;
  WriteBytes(temp_.path() / "package.zip", BuildZip(source));
  zip::ZipResult result = ZipResult::Success;
  zip::ZipNameClash clash;
  std::unique_ptr<ZipArchive> archive = ZipArchive::Open(temp_.U16("package.zip"), &result, &clash);
  if (c.first < 0) {
    EXPECT_NE(archive, nullptr);
    EXPECT_EQ(result, ZipResult::Success);
    EXPECT_EQ(clash.firstIndex, -1);
    return;
  }
  EXPECT_EQ(archive, nullptr);
  EXPECT_EQ(result, ZipResult::CannotOpen);
  EXPECT_EQ(clash.firstIndex, c.first);
  EXPECT_EQ(clash.secondIndex, c.second);
  // The names as the entries give them, decoded and sanitised.
  ZipEntryInfo info;
  for (const auto& [index, name] : {std::pair(clash.firstIndex, clash.firstName),
                                    std::pair(clash.secondIndex, clash.secondName)}) {
    TestArchive alone;
    alone.entries = {c.entries[static_cast<std::size_t>(index)]};
    WriteBytes(temp_.path() / "alone.zip", BuildZip(alone));
    std::unique_ptr<ZipArchive> single = ZipArchive::Open(temp_.U16("alone.zip"));
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(single->GetEntryInfo(0, &info), ZipResult::Success);
    EXPECT_EQ(name, info.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EntryNameClashes, testing::ValuesIn(ClashCases()));

// The pair is found however far apart the two lie among the most entries an archive holds.
TEST(EntryNameClash, FirstAndLastOfTheLargestArchive) {
  TempFolder temp;
  TestArchive source;
  for (int i = 0; i < 65534; ++i) source.entries.push_back(Entry("f" + std::to_string(i), ""));
  source.entries.push_back(Entry("F0", ""));
  WriteBytes(temp.path() / "package.zip", BuildZip(source));
  zip::ZipNameClash clash;
  EXPECT_EQ(ZipArchive::Open(temp.U16("package.zip"), nullptr, &clash), nullptr);
  EXPECT_EQ(clash.firstIndex, 0);
  EXPECT_EQ(clash.secondIndex, 65534);
  EXPECT_EQ(clash.secondName, u"F0");
}

}  // namespace
