// Archives made by the ZIP tools people actually use, extracted through ZipArchive and compared
// with the folder they were made from.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "zip/zip_archive.h"
#include "zip_test_support.h"

namespace {

using namespace ziptest;
using zip::ZipArchive;
using zip::ZipEntryInfo;
using zip::ZipResult;

// A small card-like tree: nested folders, a read-only file, an empty file, compressible and
// incompressible data, a name outside ASCII.
void MakeSourceTree(const fs::path& root) {
  // The tree has five files, a nested folder chain and a folder with nothing in it, so each tool
  // must also carry folders, including empty ones, into the archive.
  fs::create_directories(root / "private/wii/title");
  fs::create_directories(root / "empty-folder");
  // 70000 repeated bytes compress to almost nothing; "tail" makes the file end in something other
  // than the run.
  WriteBytes(root / "boot.elf", std::string(70000, 'x') + "tail");
  std::string noise;
  // A linear congruential step in unsigned 32-bit arithmetic, wrapping modulo 2^32; a fixed seed
  // gives the same bytes every run.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 50000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Only the top 8 bits are kept, as the low bits of a power-of-two-modulus generator repeat
    // with short periods; the 50000 bytes stay incompressible.
    noise.push_back(static_cast<char>(seed >> 24));
  }
  WriteBytes(root / "private/wii/title/content.bin", noise);
  WriteBytes(root / "private/empty.txt", "");
  WriteBytes(root / "readme-\xc3\xa9t\xc3\xa9.txt", "caf\xc3\xa9\n");
  WriteBytes(root / "locked.txt", "do not touch\n");
  // permissions() replaces the whole mode, leaving no write bit for anyone; the check at the end
  // expects that to survive extraction.
  fs::permissions(root / "locked.txt", fs::perms::owner_read | fs::perms::group_read);
  // 31 seconds is odd, so a DOS time cannot hold it exactly and stores 30 or 32; the tolerance of
  // 2 in the final check allows for that.
  RunShell("touch -d '2021-06-15 10:20:31' '" + (root / "boot.elf").string() + "'");
}

struct Tool {
  const char* name;
  const char* command;  // %s = source folder, %z = archive
};

// Every occurrence is replaced, %s before %z; the paths go in unquoted.
std::string Expand(std::string command, const fs::path& source, const fs::path& archive) {
  for (std::size_t at; (at = command.find("%s")) != std::string::npos;) {
    command.replace(at, 2, source.string());
  }
  for (std::size_t at; (at = command.find("%z")) != std::string::npos;) {
    command.replace(at, 2, archive.string());
  }
  return command;
}

class RealTools : public testing::TestWithParam<Tool> {};

TEST_P(RealTools, ExtractedTreeMatchesTheSource) {
  TempFolder temp;
  const fs::path source = temp.path() / "source";
  const fs::path target = temp.path() / "target";
  const fs::path archivePath = temp.path() / "package.zip";
  MakeSourceTree(source);
  ASSERT_TRUE(RunShell(Expand(GetParam().command, source, archivePath)));

  auto archive = ZipArchive::Open(platform::Utf8ToUtf16(archivePath.string()));
  ASSERT_NE(archive, nullptr);
  archive->SetBaseDirectory(platform::Utf8ToUtf16(target.string()));
  ZipEntryInfo count;
  // Index -1 asks for the entry count, returned in the index field. The tree has five files, so a
  // count above five also needs folder entries.
  ASSERT_EQ(archive->GetEntryInfo(-1, &count), ZipResult::Success);
  ASSERT_GT(count.index, 5);
  for (std::int32_t i = 0; i < count.index; ++i) {
    ZipEntryInfo info;
    ASSERT_EQ(archive->GetEntryInfo(i, &info), ZipResult::Success) << i;
    EXPECT_EQ(info.index, i);
    // Each entry is extracted under the name its own description gives.
    ASSERT_EQ(archive->ExtractEntry(i, info.name), ZipResult::Success) << i;
  }
  archive->Close();

  // Comparing listings also checks the empty folder and that nothing extra was made.
  EXPECT_EQ(ListTree(target), ListTree(source));
  for (const char* file : {"boot.elf", "private/wii/title/content.bin", "private/empty.txt",
                           "readme-\xc3\xa9t\xc3\xa9.txt", "locked.txt"}) {
    EXPECT_EQ(ReadBytes(target / file), ReadBytes(source / file)) << file;
  }
  struct stat locked {};
  ASSERT_EQ(stat((target / "locked.txt").c_str(), &locked), 0);
  // 0222 masks the write bits of owner, group and others.
  EXPECT_EQ(locked.st_mode & 0222, 0u);
  struct stat boot {};
  struct stat bootSource {};
  ASSERT_EQ(stat((target / "boot.elf").c_str(), &boot), 0);
  ASSERT_EQ(stat((source / "boot.elf").c_str(), &bootSource), 0);
  // DOS times have 2-second steps; the "UT" block, where a tool writes one, is exact.
  EXPECT_LE(std::llabs(static_cast<long long>(boot.st_mtime - bootSource.st_mtime)), 2);
}

// Info-ZIP's -X leaves out the extra attribute blocks, so that variant carries times only in the
// DOS fields; the Python script writes folders as well as files, with "./" cut from each path.
INSTANTIATE_TEST_SUITE_P(
    Archives, RealTools,
    testing::Values(Tool{"InfoZip", "cd %s && zip -q -r -X %z . >/dev/null"},
                    Tool{"InfoZipWithTimes", "cd %s && zip -q -r %z . >/dev/null"},
                    Tool{"Bsdtar", "bsdtar -c -f %z --format zip -C %s ."},
                    Tool{"PythonZipfile",
                         "cd %s && python3 -c \"import os,zipfile,sys\n"
                         "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                         "for d,ds,fs in sorted(os.walk('.')):\n"
                         "  for n in sorted(ds)+sorted(fs): z.write(os.path.join(d,n)[2:])\n"
                         "z.close()\" %z"}),
    [](const testing::TestParamInfo<Tool>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Info-ZIP encrypts with a random header, so the check byte matches the empty password in one
// archive of 256; the garbage that decrypting then yields fails as data.
TEST(RealToolsEncrypted, InfoZipPasswordIsNotTheEmptyOne) {
  TempFolder temp;
  WriteBytes(temp.path() / "secret.txt", std::string(20000, 's') + "end");
  ASSERT_TRUE(
      RunShell("cd '" + temp.path().string() + "' && zip -q -P secret locked.zip secret.txt"));
  auto archive = ZipArchive::Open(temp.U16("locked.zip"));
  ASSERT_NE(archive, nullptr);
  archive->SetBaseDirectory(temp.U16("out"));
  ZipEntryInfo info;
  ASSERT_EQ(archive->GetEntryInfo(0, &info), ZipResult::Success);
  const ZipResult result = archive->ExtractEntry(0, info.name);
  // Either result passes: the check byte sometimes accepts the empty password, and the wrong key
  // then yields data that fails.
  EXPECT_TRUE(result == ZipResult::WrongPassword || result == ZipResult::DataFailed)
      << zip::ZipResultName(result);
  // Whatever the extraction left, it must not be the secret text.
  EXPECT_NE(ReadBytes(temp.path() / "out/secret.txt"), ReadBytes(temp.path() / "secret.txt"));
}

}  // namespace
