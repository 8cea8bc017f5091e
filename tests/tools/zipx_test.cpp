// zipx on archives made by Info-ZIP zip: the JSON lines and exit codes that scripts rely on.
// PELMO_ZIPX, when set, is the command run in place of the Linux zipx: the Windows build runs
// these tests against "wine zipx.exe", which must answer exactly alike.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/zip/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using ziptest::Entry;

struct Outcome {
  int exitCode = -1;
  std::string output;
};

std::string ZipxCommand() {
  const char* other = getenv("PELMO_ZIPX");
  return other != nullptr && *other != '\0' ? other : ZIPX_PATH;
}

// Whether the zipx under test is the Windows program (run under wine).
bool WindowsZipx() {
  return ZipxCommand().find(".exe") != std::string::npos;
}

Outcome RunZipx(const std::string& arguments) {
  Outcome out;
  const std::string command = "TZ=UTC " + ZipxCommand() + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.output.append(buffer, n);
  const int status = pclose(pipe);
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class Zipx : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pelmo-zipx-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "src/dir");
    std::ofstream(root_ / "src/dir/a «quoted».txt") << "alpha";
    std::ofstream(root_ / "src/b.txt") << std::string(5000, 'b');
    // 2021-06-15 10:20:30 UTC = 1623752430 s; as a file time:
    // (1623752430 + 11644473600) * 10^7 = 132682260300000000.
    const std::string src = (root_ / "src").string();
    EXPECT_EQ(system(("cd '" + src +
                      "' && TZ=UTC touch -d '2021-06-15 10:20:30' dir/*.txt b.txt &&"
                      " zip -q -X ../plain.zip 'dir/a «quoted».txt' b.txt")
                         .c_str()),
              0);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(Zipx, ListPrintsTheCountThenOneLinePerEntry) {
  const Outcome out = RunZipx("list '" + (root_ / "plain.zip").string() + "'");
  EXPECT_EQ(out.exitCode, 0);
  const std::string expected =
      "{\"count\":2}\n"
      "{\"index\":0,\"result\":\"Success\",\"name\":\"dir/a «quoted».txt\",\"attributes\":32,"
      "\"creationTime\":132682260300000000,\"accessTime\":132682260300000000,"
      "\"writeTime\":132682260300000000,\"compressedSize\":5,\"uncompressedSize\":5}\n";
  EXPECT_EQ(out.output.substr(0, expected.size()), expected);
  EXPECT_NE(out.output.find("{\"index\":1,\"result\":\"Success\",\"name\":\"b.txt\""),
            std::string::npos);
  EXPECT_NE(out.output.find("\"uncompressedSize\":5000}\n"), std::string::npos);
}

TEST_F(Zipx, ExtractWritesTheFilesAndReportsEachEntry) {
  const fs::path target = root_ / "out";
  const Outcome out =
      RunZipx("extract '" + (root_ / "plain.zip").string() + "' '" + target.string() + "'");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output,
            "{\"index\":0,\"result\":\"Success\",\"name\":\"dir/a «quoted».txt\"}\n"
            "{\"index\":1,\"result\":\"Success\",\"name\":\"b.txt\"}\n");
  EXPECT_EQ(fs::file_size(target / "b.txt"), 5000u);
  EXPECT_EQ(fs::file_size(target / "dir/a «quoted».txt"), 5u);
}

ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A second extraction leaves the files that hold their entries' bytes as they are (the same
// inode); --always-write writes every one anew.
TEST_F(Zipx, ExtractWritesOnlyWhatDiffersUnlessAlwaysWrite) {
  const fs::path target = root_ / "out";
  const std::string args = "'" + (root_ / "plain.zip").string() + "' '" + target.string() + "'";
  ASSERT_EQ(RunZipx("extract " + args).exitCode, 0);
  const ino_t first = InodeOf(target / "b.txt");
  std::ofstream(target / "dir/a «quoted».txt") << "ALPHA";
  const ino_t changed = InodeOf(target / "dir/a «quoted».txt");
  const Outcome again = RunZipx("extract " + args);
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.output,
            "{\"index\":0,\"result\":\"Success\",\"name\":\"dir/a «quoted».txt\"}\n"
            "{\"index\":1,\"result\":\"Success\",\"name\":\"b.txt\"}\n");
  EXPECT_EQ(InodeOf(target / "b.txt"), first);
  EXPECT_NE(InodeOf(target / "dir/a «quoted».txt"), changed);
  std::ifstream in(target / "dir/a «quoted».txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "alpha");
  EXPECT_EQ(RunZipx("extract " + args + " --always-write").exitCode, 0);
  EXPECT_NE(InodeOf(target / "b.txt"), first);
}

// verify writes nothing and prints a line for each file that differs from its entry or is
// missing; the status is 1 when there is any.
TEST_F(Zipx, VerifyNamesEachFileThatDiffersOrIsMissing) {
  const fs::path target = root_ / "out";
  const std::string args = "'" + (root_ / "plain.zip").string() + "' '" + target.string() + "'";
  ASSERT_EQ(RunZipx("extract " + args).exitCode, 0);
  const Outcome same = RunZipx("verify " + args);
  EXPECT_EQ(same.exitCode, 0);
  EXPECT_EQ(same.output, "");

  fs::remove(target / "dir/a «quoted».txt");
  {
    std::fstream out(target / "b.txt", std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(4000);
    out.put('x');
  }
  const Outcome differs = RunZipx("verify " + args);
  EXPECT_EQ(differs.exitCode, 1);
  EXPECT_EQ(differs.output,
            "{\"index\":0,\"match\":\"Missing\",\"name\":\"dir/a «quoted».txt\"}\n"
            "{\"index\":1,\"match\":\"Differs\",\"name\":\"b.txt\",\"offset\":4000,"
            "\"size\":5000}\n");
  // Nothing was written.
  EXPECT_FALSE(fs::exists(target / "dir/a «quoted».txt"));
  fs::resize_file(target / "b.txt", 4500);
  EXPECT_EQ(RunZipx("verify " + args).output,
            "{\"index\":0,\"match\":\"Missing\",\"name\":\"dir/a «quoted».txt\"}\n"
            "{\"index\":1,\"match\":\"Differs\",\"name\":\"b.txt\",\"offset\":4000,"
            "\"size\":4500}\n");
}

TEST_F(Zipx, FailuresAreReportedAndStopOnErrorEndsTheRun) {
  // Damage the first entry's data: its CRC-32 no longer matches.
  std::string bytes;
  {
    std::ifstream in(root_ / "plain.zip", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t data = bytes.find("alpha");
  ASSERT_NE(data, std::string::npos);
  bytes[data] = 'A';
  std::ofstream(root_ / "bad.zip", std::ios::binary) << bytes;
  const std::string archive =
      "'" + (root_ / "bad.zip").string() + "' '" + (root_ / "o").string() + "'";

  const Outcome goOn = RunZipx("extract " + archive);
  EXPECT_EQ(goOn.exitCode, 1);
  EXPECT_EQ(goOn.output,
            "{\"index\":0,\"result\":\"DataFailed\",\"name\":\"dir/a «quoted».txt\"}\n"
            "{\"index\":1,\"result\":\"Success\",\"name\":\"b.txt\"}\n");
  const Outcome stop = RunZipx("extract " + archive + " --stop-on-error");
  EXPECT_EQ(stop.exitCode, 1);
  EXPECT_EQ(stop.output,
            "{\"index\":0,\"result\":\"DataFailed\",\"name\":\"dir/a «quoted».txt\"}\n");
}

TEST_F(Zipx, ArchiveThatCannotBeOpened) {
  std::ofstream(root_ / "text.zip") << "not an archive";
  for (const char* command : {"list", "extract"}) {
    const std::string tail = std::string(command) == "extract" ? " '" + root_.string() + "/o'" : "";
    const Outcome out =
        RunZipx(std::string(command) + " '" + (root_ / "text.zip").string() + "'" + tail);
    EXPECT_EQ(out.exitCode, 1) << command;
    EXPECT_EQ(out.output, "{\"open\":\"CannotOpen\"}\n") << command;
  }
}

TEST_F(Zipx, ListReportsEntriesThatCannotBeDescribed) {
  std::string bytes;
  {
    std::ifstream in(root_ / "plain.zip", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t second = bytes.rfind("PK\x03\x04");
  bytes[second + 8] = 12;  // the second entry's local method no longer matches
  std::ofstream(root_ / "method.zip", std::ios::binary) << bytes;
  const Outcome out = RunZipx("list '" + (root_ / "method.zip").string() + "'");
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_NE(out.output.find("\n{\"index\":1,\"result\":\"BadEntry\"}\n"), std::string::npos);
}

// Archives the installation refuses before writing are refused by zipx before writing too.
TEST_F(Zipx, ArchivesRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(system(("printf x | zip -q '" + (root_ / "zip64.zip").string() + "' -").c_str()), 0);
  ziptest::TestArchive bomb;
  bomb.entries = {Entry("b0", std::string(100000, 'b'))};
  ziptest::TestArchive huge;  // nearly 4 GiB declared per entry, 800 GB in all
  for (int i = 0; i < 200; ++i) {
    ziptest::TestEntry shared = Entry("b" + std::to_string(i % 10), "");
    shared.sharesDataOf = 0;
    shared.compressedSize = shared.uncompressedSize = 100000;
    shared.crc32 = ziptest::Crc32(bomb.entries[0].data);
    if (i > 0 && i < 10) bomb.entries.push_back(shared);
    ziptest::TestEntry big = Entry("h" + std::to_string(i), "tiny");
    big.uncompressedSize = 0xffffff00;
    huge.entries.push_back(big);
  }
  std::ofstream(root_ / "bomb.zip", std::ios::binary) << ziptest::BuildZip(bomb);
  std::ofstream(root_ / "huge.zip", std::ios::binary) << ziptest::BuildZip(huge);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zip64.zip", "{\"open\":\"CannotOpen\"}\n"},
      {"bomb.zip", "{\"open\":\"CannotOpen\"}\n"},
      {"huge.zip", "{\"room\":\"WriteFailed\"}\n"}};
  for (const auto& [archive, expected] : cases) {
    const Outcome out = RunZipx("extract '" + (root_ / archive).string() + "' '" +
                                (root_ / "o" / archive).string() + "'");
    EXPECT_EQ(out.exitCode, 1) << archive;
    EXPECT_EQ(out.output, expected) << archive;
    EXPECT_FALSE(fs::exists(root_ / "o" / archive)) << archive;
  }
}

// A name that FAT or NTFS cannot hold as it is given is described as it is, but refused when it
// is to be written, on every host alike; the rest of the package is still written.
TEST_F(Zipx, NamesTheCardCannotHoldAreListedButNotWritten) {
  ziptest::TestArchive archive;
  archive.entries = {Entry("dir/a \"quoted\".txt", "q"), Entry("con.txt", "device"),
                     Entry("dots.../f.txt", "dots"), Entry("ok.txt", "ok")};
  std::ofstream(root_ / "names.zip", std::ios::binary) << ziptest::BuildZip(archive);
  const Outcome listed = RunZipx("list '" + (root_ / "names.zip").string() + "'");
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_NE(listed.output.find("{\"index\":0,\"result\":\"Success\",\"name\":\"dir/a "
                               "\\\"quoted\\\".txt\","),
            std::string::npos);
  const fs::path target = root_ / "names";
  const Outcome out =
      RunZipx("extract '" + (root_ / "names.zip").string() + "' '" + target.string() + "'");
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.output,
            "{\"index\":0,\"result\":\"CannotOpen\",\"name\":\"dir/a \\\"quoted\\\".txt\"}\n"
            "{\"index\":1,\"result\":\"CannotOpen\",\"name\":\"con.txt\"}\n"
            "{\"index\":2,\"result\":\"CannotOpen\",\"name\":\"dots.../f.txt\"}\n"
            "{\"index\":3,\"result\":\"Success\",\"name\":\"ok.txt\"}\n");
  std::vector<std::string> written;
  for (const auto& item : fs::recursive_directory_iterator(target)) {
    written.push_back(fs::relative(item.path(), target).string());
  }
  EXPECT_EQ(written, std::vector<std::string>{"ok.txt"});
}

// A size of 0xFFFFFFFF in a record without a ZIP64 block is the size it reads as, not a reason
// to refuse the archive.
TEST_F(Zipx, ListShowsASizeOfAllOnesAsTheSize) {
  ziptest::TestEntry big = Entry("big.bin", "abc");
  big.method = 8;
  big.uncompressedSize = 0xffffffff;
  ziptest::TestArchive archive;
  archive.entries = {big};
  std::ofstream(root_ / "big.zip", std::ios::binary) << ziptest::BuildZip(archive);
  const Outcome out = RunZipx("list '" + (root_ / "big.zip").string() + "'");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.output.find("{\"index\":0,\"result\":\"Success\",\"name\":\"big.bin\""),
            std::string::npos)
      << out.output;
  EXPECT_NE(out.output.find("\"uncompressedSize\":4294967295}\n"), std::string::npos) << out.output;
}

// What is at the target paths is treated as the installation treats the card: links are replaced
// and never followed, a FIFO is replaced without waiting, a read-only file is replaced, a good
// file survives an entry that fails, and a name ending in '/' is a folder. Under wine the Windows
// program sees the Linux link to a folder as a folder link that wine cannot remove, and the FIFO
// as a file it cannot replace (a Windows file system holds neither): those two entries fail,
// and nothing is written through them.
TEST_F(Zipx, TargetFaultsAsInTheInstallation) {
  const fs::path target = root_ / "card";
  const fs::path outside = root_ / "outside";
  fs::create_directories(target);
  fs::create_directories(outside);
  std::ofstream(outside / "victim.txt") << "precious";
  fs::create_directory_symlink(outside, target / "private");
  fs::create_symlink(outside / "victim.txt", target / "link.txt");
  ASSERT_EQ(mkfifo((target / "zulp.dol").c_str(), 0644), 0);
  std::ofstream(target / "ro.txt") << "read-only leftover";
  fs::permissions(target / "ro.txt", fs::perms::owner_read);
  std::ofstream(target / "crc.txt") << "good copy";

  ziptest::TestArchive archive;
  ziptest::TestEntry damaged = Entry("crc.txt", "damaged");
  damaged.crc32 = 0x12345678;
  ziptest::TestEntry jar = Entry("META-INF/", "");
  jar.versionMadeBy = 0x0014;
  jar.externalAttributes = 0;
  archive.entries = {Entry("private/victim.txt", "evil"),
                     Entry("link.txt", "new"),
                     Entry("zulp.dol", "loader"),
                     Entry("ro.txt", "new"),
                     damaged,
                     jar};
  std::ofstream(root_ / "faults.zip", std::ios::binary) << ziptest::BuildZip(archive);
  alarm(30);  // a FIFO that blocked would hang the run: the test process ends instead
  const Outcome out =
      RunZipx("extract '" + (root_ / "faults.zip").string() + "' '" + target.string() + "'");
  alarm(0);
  const bool wine = WindowsZipx();
  const std::string unixOnly = wine ? "CannotOpen" : "Success";
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.output, "{\"index\":0,\"result\":\"" + unixOnly +
                            "\",\"name\":\"private/victim.txt\"}\n"
                            "{\"index\":1,\"result\":\"Success\",\"name\":\"link.txt\"}\n"
                            "{\"index\":2,\"result\":\"" +
                            unixOnly +
                            "\",\"name\":\"zulp.dol\"}\n"
                            "{\"index\":3,\"result\":\"Success\",\"name\":\"ro.txt\"}\n"
                            "{\"index\":4,\"result\":\"DataFailed\",\"name\":\"crc.txt\"}\n"
                            "{\"index\":5,\"result\":\"Success\",\"name\":\"META-INF/\"}\n");
  std::ifstream victim(outside / "victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::is_directory(fs::symlink_status(target / "private")), !wine);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "link.txt")));
  EXPECT_EQ(fs::is_regular_file(fs::symlink_status(target / "zulp.dol")), !wine);
  EXPECT_TRUE(fs::is_directory(target / "META-INF"));
  std::vector<std::pair<std::string, std::string>> contents = {{"ro.txt", "new"},
                                                               {"crc.txt", "good copy"}};
  if (!wine) contents.emplace_back("private/victim.txt", "evil");
  for (const auto& [name, content] : contents) {
    std::ifstream in(target / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << name;
  }
}

TEST(ZipxUsage, WrongArgumentsAreRefused) {
  EXPECT_EQ(RunZipx("").exitCode, 2);
  EXPECT_EQ(RunZipx("list").exitCode, 2);
  EXPECT_EQ(RunZipx("extract a b --keep-going").exitCode, 2);
  EXPECT_EQ(RunZipx("extract a b --always-write --always-write").exitCode, 2);
  EXPECT_EQ(RunZipx("verify a").exitCode, 2);
  EXPECT_EQ(RunZipx("verify a b --always-write").exitCode, 2);
}

}  // namespace
