// The log of causes on Windows: the file below the user's local application data, private to the
// user, with the same lines as on Linux, bounded as there.
#include "platform/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log_format.h"
#include "platform/system_error.h"
#include "platform/win32/system.h"
// The security queries; they build on <windows.h>.
#include <aclapi.h>
#include <psapi.h>

#include "support/file_bytes.h"
#include "support/large_log.h"
#include "support/temp_folder.h"
#include "win32/wine.h"

namespace {

namespace fs = std::filesystem;
namespace format = platform::logformat;
using testing::ContainsRegex;
using testing_support::FileBytes;
using testsupport::RunsUnderWine;

// The log's lines without the time each cause's line starts with, its run's line without the
// date and time (the regular expressions on this host have no character classes).
std::string WithoutTimes(const std::string& log) {
  std::string out;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string line = log.substr(at, end - at);
    if (line.rfind("=== run ", 0) == 0) {
      out += "=== run" + line.substr(line.find(" pid "));
    } else {
      const std::size_t space = line.find(' ');
      out += space == std::string::npos ? line : line.substr(space + 1);
    }
    at = end;
  }
  return out;
}

// Each test gets a local application data folder of its own, so each starts a run of its own.
class Win32Log : public testing::Test {
 protected:
  Win32Log() {
    wchar_t saved[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH) > 0) saved_ = saved;
    SetEnvironmentVariableW(L"LOCALAPPDATA", appData_.path().wstring().c_str());
  }
  ~Win32Log() override {
    SetEnvironmentVariableW(L"LOCALAPPDATA", saved_.empty() ? nullptr : saved_.c_str());
  }
  fs::path LogFolder() const { return appData_.path() / "Pelmo Upgrader"; }
  fs::path LogFile() const { return LogFolder() / "log.txt"; }

  testsupport::TempFolder appData_{"pelmo-appdata"};
  std::wstring saved_;
};

TEST_F(Win32Log, LinesGoToTheFileInLocalAppData) {
  platform::LogCause("GET http://127.0.0.1:1/upgrade/zulp.zip: HTTP 404");
  platform::LogCause(
      "installing a\x1b]0;t\x07"
      "b\xc2\x9b"
      "2J.txt onto E:\\: DataFailed");
  EXPECT_EQ(fs::path(platform::LogFilePath()), LogFile());
  const std::string log = FileBytes(LogFile());
  EXPECT_THAT(
      log, ContainsRegex("^=== run \\d+-\\d+-\\d+ \\d+:\\d+:\\d+ pid \\d+\n\\d+:\\d+:\\d+ GET "));
  EXPECT_EQ(WithoutTimes(log),
            "=== run pid " + std::to_string(GetCurrentProcessId()) +
                "\n"
                "GET http://127.0.0.1:1/upgrade/zulp.zip: HTTP 404\n"
                "installing a\\x1b]0;t\\x07b\\u009b2J.txt onto E:\\: DataFailed\n");
}

// The folder's list grants the user, and nobody else, access (made with its own protected list,
// not inherited from the folder above).
TEST_F(Win32Log, FolderIsTheUsersOnly) {
  platform::LogCause("a cause");
  if (RunsUnderWine()) {
    // wine keeps no security descriptor for a file; it answers one made from the Unix mode, to
    // which it turns the list given (the folder's mode lets no other Unix user in).
    GTEST_SKIP() << "wine keeps no security descriptor of its own for a folder";
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(LogFolder().wstring().c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                  &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  LocalFree(descriptor);
}

// The most memory this process has held so far.
std::size_t PeakMemory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
}

// An earlier log of 100 MB is cut to the bound, keeping the last four runs before this one, and
// is not read whole: the most memory the process has held grows by far less than its size.
TEST_F(Win32Log, LargeLogIsCutToItsBoundWithoutBeingReadWhole) {
  fs::create_directory(LogFolder());
  testing_support::WriteLargeLog(LogFile());
  ASSERT_GT(fs::file_size(LogFile()), 100'000'000u);
  const std::size_t peakBefore = PeakMemory();
  platform::LogCause("a cause");
  EXPECT_LT(PeakMemory() - peakBefore, 32u << 20);
  const std::string log = FileBytes(LogFile());
  EXPECT_LE(log.size(), format::kKeptRuns * format::kMaxRunBytes);
  EXPECT_EQ(log.rfind("=== run 2026-01-01 12:00:00 pid 996\n", 0), 0u);
  EXPECT_EQ(log.find(" pid 995\n"), std::string::npos);
  EXPECT_THAT(
      WithoutTimes(log),
      testing::EndsWith("\n=== run pid " + std::to_string(GetCurrentProcessId()) + "\na cause\n"));
  EXPECT_FALSE(fs::exists(LogFolder() / "log.txt.new"));
}

// A run that logs without end stops at its bound with a line that says so.
TEST_F(Win32Log, RunIsBounded) {
  for (int i = 0; i < 2000; ++i) platform::LogCause(std::string(200, 'c'));
  const std::string log = FileBytes(LogFile());
  EXPECT_LE(log.size(), format::kMaxRunBytes);
  EXPECT_THAT(log, testing::EndsWith(std::string(200, 'c') +
                                     "\n=== the rest of this run is not kept: it reached the log's "
                                     "bound\n"));
}

// The system's texts of a cause end without their full stop in every language, as the log line
// ends itself: "." in English, "\u3002" in Japanese (platform_tests_japanese runs this in a
// Japanese wine locale, PELMO_EXPECT_LANGUAGE=ja, where the texts are Japanese).
TEST(Win32Causes, SystemTextsLoseTheirFullStop) {
  const char* language = std::getenv("PELMO_EXPECT_LANGUAGE");
  const bool japanese = language != nullptr && std::string(language) == "ja";
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL}) {
    const std::string text = platform::SystemErrorOf(code).text;
    SCOPED_TRACE(text);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text, "error " + std::to_string(code));
    EXPECT_FALSE(text.ends_with(".") || text.ends_with("\xE3\x80\x82") || text.ends_with(" "));
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    // Japanese text is not ASCII.
    EXPECT_EQ(std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; }),
              japanese);
  }
}

}  // namespace
