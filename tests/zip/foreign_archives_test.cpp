// Archives as other writers make them: names in CP437 (the format's default where flag bit 11 is
// clear, as DOS and older Windows tools write them), the Unicode Path blocks that carry the names
// their code page could not hold, and 32-bit sizes of 0xFFFFFFFF in archives that are not ZIP64.
// Runs on Linux and, on the system's own file services, under wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "zip/zip_archive.h"
#include "zip_test_support.h"
#include "zip_writer.h"

namespace {

using namespace ziptest;
using zip::ZipArchive;
using zip::ZipEntryInfo;
using zip::ZipResult;

constexpr std::uint16_t kUtf8Flag = 0x0800;

TestEntry WithFlags(TestEntry e, std::uint16_t flags) {
  e.flags = flags;
  return e;
}

TestEntry WithCentralExtra(TestEntry e, const std::string& extra) {
  e.centralExtra = extra;
  return e;
}

class ForeignArchives : public testing::Test {
 protected:
  ForeignArchives() { fs::create_directories(Out()); }

  std::unique_ptr<ZipArchive> Open(const TestArchive& source) {
    return OpenPackage(temp_, BuildZip(source));
  }
  std::unique_ptr<ZipArchive> Open(std::vector<TestEntry> entries) {
    return OpenPackage(temp_, std::move(entries));
  }
  static ZipResult Extract(ZipArchive* archive, std::int32_t index) {
    ZipEntryInfo info;
    const ZipResult described = archive->GetEntryInfo(index, &info);
    return described == ZipResult::Success ? archive->ExtractEntry(index, info.name) : described;
  }
  fs::path Out(const std::string& relative = "") const { return temp_.path() / "out" / relative; }
  // The names below the base folder as the file system has them, sorted.
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const auto& item : fs::recursive_directory_iterator(Out())) {
      names.push_back(fs::relative(item.path(), Out()).generic_u16string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder temp_;
};

// Eight names of sixteen bytes each, 0x80 to 0xFF in turn: each byte is one CP437 character, so
// the eight entries stay eight files, each with its own data.
TEST_F(ForeignArchives, EightCp437NamesStayEightFilesWithTheirNames) {
  const std::vector<std::u16string> expected = {
      u"ÇüéâäàåçêëèïîìÄÅ", u"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ", u"áíóúñÑªº¿⌐¬½¼¡«»", u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
      u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧", u"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀", u"αßΓπΣσµτΦΘΩδ∞φε∩", u"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0"};
  std::vector<TestEntry> entries;
  for (int row = 0; row < 8; ++row) {
    std::string name;
    for (int column = 0; column < 16; ++column) name += static_cast<char>(0x80 + 16 * row + column);
    entries.push_back(Entry(name, "entry " + std::to_string(row)));
  }
  auto archive = Open(entries);
  ASSERT_NE(archive, nullptr);
  for (std::int32_t i = 0; i < 8; ++i) {
    ZipEntryInfo info;
    ASSERT_EQ(archive->GetEntryInfo(i, &info), ZipResult::Success);
    EXPECT_EQ(info.name, expected[i]);
    EXPECT_EQ(archive->ExtractEntry(i, info.name), ZipResult::Success);
  }
  std::vector<std::u16string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Names(), sorted);
  for (int row = 0; row < 8; ++row) {
    EXPECT_EQ(ReadBytes(Out() / fs::path(expected[row])), "entry " + std::to_string(row));
  }
}

struct NameCase {
  const char* name;
  TestEntry entry;
  std::u16string decoded;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class DecodedNames : public ForeignArchives, public testing::WithParamInterface<NameCase> {};

TEST_P(DecodedNames, FromTheRecord) {
  auto archive = Open({GetParam().entry});
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(0, &info), ZipResult::Success);
  EXPECT_EQ(info.name, GetParam().decoded);
}

std::vector<NameCase> NameCases() {
  const std::string cp437 = "caf\x82.txt";  // "café.txt" in CP437
  return {
      {"Cp437", Entry(cp437), u"café.txt"},
      {"Cp437InFolders", Entry("\xc9\xcd\xbb/\xe0\xe1\xe6.txt"), u"╔═╗/αßµ.txt"},
      {"ValidUtf8WithoutTheFlagStaysUtf8", Entry("caf\xc3\xa9.txt"), u"café.txt"},
      {"FlaggedUtf8ThatIsNotUtf8GetsReplacements", WithFlags(Entry(cp437), kUtf8Flag),
       u"caf\uFFFD.txt"},
      {"UnicodePath", WithCentralExtra(Entry(cp437), UnicodePathBlock(cp437, "日本.txt")),
       u"日本.txt"},
      {"UnicodePathAfterAnotherBlock",
       WithCentralExtra(Entry(cp437), ExtraBlock(0x5855, std::string(300, 'x')) +
                                          UnicodePathBlock(cp437, "日本.txt")),
       u"日本.txt"},
      // Writers put a stand-in such as '?' in the name where the code page has no character.
      {"UnicodePathForAStandIn",
       WithCentralExtra(Entry("?.txt"), UnicodePathBlock("?.txt", "ä.txt")), u"ä.txt"},
      {"UnicodePathWithTheWrongCrc",
       WithCentralExtra(Entry(cp437), UnicodePathBlock(cp437, "日本.txt", Crc32(cp437) ^ 1)),
       u"café.txt"},
      {"UnicodePathOfAnotherVersion",
       WithCentralExtra(Entry(cp437), UnicodePathBlock(cp437, "日本.txt", std::nullopt, 2)),
       u"café.txt"},
      {"UnicodePathThatIsNotUtf8",
       WithCentralExtra(Entry(cp437), UnicodePathBlock(cp437, "\xff.txt")), u"café.txt"},
      {"UnicodePathWithANul",
       WithCentralExtra(Entry(cp437), UnicodePathBlock(cp437, std::string("a\0.txt", 6))),
       u"café.txt"},
      {"UnicodePathEmpty", WithCentralExtra(Entry(cp437), UnicodePathBlock(cp437, "")),
       u"café.txt"},
      // Cut short, the block would still give a name, but a shorter one.
      {"UnicodePathCutShortByTheExtraField",
       WithCentralExtra(Entry(cp437),
                        [&] {
                          const std::string block = UnicodePathBlock(cp437, "long-name.txt");
                          return block.substr(0, block.size() - 4);
                        }()),
       u"café.txt"},
      {"UnicodePathOnlyInTheLocalHeader",
       [&] {
         TestEntry e = Entry(cp437);
         e.localExtra = UnicodePathBlock(cp437, "日本.txt");
         return e;
       }(),
       u"café.txt"},
      // With flag bit 11 the name itself is UTF-8 and stands.
      {"FlaggedNameOverUnicodePath",
       WithCentralExtra(WithFlags(Entry("a.txt"), kUtf8Flag), UnicodePathBlock("a.txt", "b.txt")),
       u"a.txt"},
      // The name from the block is sanitised like any other.
      {"UnicodePathIsSanitised",
       WithCentralExtra(Entry(cp437), UnicodePathBlock(cp437, "/../../x.txt")), u"x.txt"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodedNames, testing::ValuesIn(NameCases()),
                         [](const testing::TestParamInfo<NameCase>& info) {
                           return std::string(info.param.name);
                         });

// A size of 0xFFFFFFFF in a record without a ZIP64 block is the size: the archive opens, the
// entry is described with it, and as its data ends long before, its extraction fails alone and
// leaves the file that was there as it was.
TEST_F(ForeignArchives, SizeOfAllOnesWithoutZip64BlockIsTheSize) {
  TestEntry big = Entry("big.bin", "abc");
  big.method = 8;
  big.uncompressedSize = 0xffffffff;
  WriteBytes(Out("big.bin"), "old copy");
  auto archive = Open({big, Entry("next.txt", "next")});
  ASSERT_NE(archive, nullptr);
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(0, &info), ZipResult::Success);
  EXPECT_EQ(info.uncompressedSize, 4294967295u);
  EXPECT_EQ(info.compressedSize, RawDeflate("abc").size());
  EXPECT_EQ(archive->ExtractEntry(0, info.name), ZipResult::DataFailed);
  EXPECT_EQ(Extract(archive.get(), 1), ZipResult::Success);
  EXPECT_EQ(ReadBytes(Out("big.bin")), "old copy");
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"big.bin", u"next.txt"}));
}

}  // namespace
