// zipx on archives made by Info-ZIP zip: the JSON lines and exit codes that scripts rely on.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode = -1;
  std::string output;
};

Outcome RunZipx(const std::string& arguments) {
  Outcome out;
  const std::string command = std::string("TZ=UTC ") + ZIPX_PATH + " " + arguments;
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
    std::ofstream(root_ / "src/dir/a \"quoted\".txt") << "alpha";
    std::ofstream(root_ / "src/b.txt") << std::string(5000, 'b');
    // 2021-06-15 10:20:30 UTC = 1623752430 s; as a file time:
    // (1623752430 + 11644473600) * 10^7 = 132682260300000000.
    const std::string src = (root_ / "src").string();
    EXPECT_EQ(system(("cd '" + src +
                      "' && TZ=UTC touch -d '2021-06-15 10:20:30' dir/*.txt b.txt &&"
                      " zip -q -X ../plain.zip 'dir/a \"quoted\".txt' b.txt")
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
      "{\"index\":0,\"result\":\"Success\",\"name\":\"dir/a \\\"quoted\\\".txt\",\"attributes\":32,"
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
            "{\"index\":0,\"result\":\"Success\",\"name\":\"dir/a \\\"quoted\\\".txt\"}\n"
            "{\"index\":1,\"result\":\"Success\",\"name\":\"b.txt\"}\n");
  EXPECT_EQ(fs::file_size(target / "b.txt"), 5000u);
  EXPECT_EQ(fs::file_size(target / "dir/a \"quoted\".txt"), 5u);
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
            "{\"index\":0,\"result\":\"DataFailed\",\"name\":\"dir/a \\\"quoted\\\".txt\"}\n"
            "{\"index\":1,\"result\":\"Success\",\"name\":\"b.txt\"}\n");
  const Outcome stop = RunZipx("extract " + archive + " --stop-on-error");
  EXPECT_EQ(stop.exitCode, 1);
  EXPECT_EQ(stop.output,
            "{\"index\":0,\"result\":\"DataFailed\",\"name\":\"dir/a \\\"quoted\\\".txt\"}\n");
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

TEST(ZipxUsage, WrongArgumentsAreRefused) {
  EXPECT_EQ(RunZipx("").exitCode, 2);
  EXPECT_EQ(RunZipx("list").exitCode, 2);
  EXPECT_EQ(RunZipx("extract a b --keep-going").exitCode, 2);
}

}  // namespace
