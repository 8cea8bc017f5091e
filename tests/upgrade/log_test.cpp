// The log of causes: what the engine writes to stderr and to the log file when something fails.

#include "platform/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "card_folder.h"
#include "framework/core/message_box.h"
#include "framework/core/recording_wnd.h"
#include "labels/labels.h"
#include "network_limits_override.h"
#include "platform/card_file.h"
#include "platform/drive_table.h"
#include "platform/files.h"
#include "platform/log_format.h"
#include "platform/text.h"
#include "support/file_bytes.h"
#include "support/large_log.h"
#include "support/temp_folder.h"
#include "test_server.h"
#include "tests/zip/zip_writer.h"
#include "upgrade/package_download.h"
#include "upgrade/package_install.h"
#include "upgrade/update_server.h"
#include "upgrade/version_check.h"

namespace {

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing_support::CardFolder;
using testing_support::FileBytes;
using testing_support::TestServer;
using ziptest::Entry;

// The bytes this process has read from files so far (the kernel's count, "rchar").
std::uint64_t BytesRead() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Runs `action` in a child process that is ended when it has not ended by itself after 20 s
// (a guard against a hang, not a measure of time); answers whether it ended by itself.
bool EndsByItself(const std::function<void()>& action) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
    action();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each test logs into a state folder of its own; stderr is a pipe under ctest, so the lines go
// to the log file as well.
class CauseLog : public testing::Test {
 protected:
  CauseLog() {
    setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
    SetMessageBoxPresenter(
        [](CWnd*, std::u16string_view, std::u16string_view, UINT) { return IDOK; });
  }
  ~CauseLog() override {
    SetMessageBoxPresenter({});
    upgrade::PointEngineAtHost("");
    unsetenv("XDG_STATE_HOME");
  }
  fs::path LogFolder() const { return state_.path() / "pelmo-upgrader"; }
  fs::path LogFile() const { return LogFolder() / "log"; }

  // What `action` wrote to stderr.
  static std::string Stderr(const std::function<void()>& action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
  }

  // Runs `action` in a child process with a mount namespace of its own, in which `card` is a
  // tmpfs mounted with `options` (read-only with MS_RDONLY); answers its stderr, or nothing when
  // the namespace cannot be made (not root).
  std::optional<std::string> InMountNamespace(const fs::path& card, unsigned long flags,
                                              const char* options,
                                              const std::function<void()>& action) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", card.c_str(), "tmpfs", 0, options) != 0) {
        _exit(77);
      }
      fs::create_directory(card / "private");
      // The drive stands for the volume now mounted there.
      platform::DriveTable::Instance().Set(platform::DriveEntry{'E', card.string(), "", "", "", 0});
      if ((flags & MS_RDONLY) != 0 &&
          mount(nullptr, card.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        _exit(77);
      }
      dup2(pipeFds[1], STDERR_FILENO);
      action();
      _exit(0);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
    return output;
  }

  std::u16string Package(const std::vector<ziptest::TestEntry>& entries) {
    ziptest::TestArchive archive;
    archive.entries = entries;
    const fs::path path = packages_.path() / "zulp.zip";
    std::ofstream(path, std::ios::binary) << ziptest::BuildZip(archive);
    return platform::Utf8ToUtf16(path.string());
  }

  testsupport::TempFolder state_{"pelmo-state"};
  testsupport::TempFolder packages_{"pelmo-log-packages"};
  CRecordingWnd bar_;
};

TEST_F(CauseLog, ErrorStatusNamesTheUrlAndTheStatus) {
  TestServer server([](httplib::Server& s, TestServer&) {
    s.Get("/upgrade/zulp.zip",
          [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  });
  upgrade::PointEngineAtHost(server.host());
  const std::string url = "http://" + server.host() + "/upgrade/zulp.zip";
  const std::string err = Stderr([&] {
    EXPECT_FALSE(DownloadPackage(bar_, platform::Utf8ToUtf16((packages_.path() / "p").string())));
  });
  EXPECT_EQ(err, "pelmo-upgrader: GET " + url + ": HTTP 404\n");
  const std::string log = FileBytes(LogFile());
  EXPECT_THAT(log, ContainsRegex("^=== run [0-9-]+ [0-9:]+ pid [0-9]+\n"));
  EXPECT_THAT(log, ContainsRegex("\n[0-9:]+ GET " + url + ": HTTP 404\n$"));
}

TEST_F(CauseLog, RefusedConnectionNamesTheUrlAndTheTransferError) {
  const std::string host = "127.0.0.1:" + std::to_string(testing_support::UnusedPort());
  upgrade::PointEngineAtHost(host);
  const std::string err = Stderr([&] {
    EXPECT_FALSE(DownloadPackage(bar_, platform::Utf8ToUtf16((packages_.path() / "p").string())));
  });
  EXPECT_THAT(err, HasSubstr("pelmo-upgrader: GET http://" + host +
                             "/upgrade/zulp.zip: Couldn't connect to server ("));
  EXPECT_THAT(FileBytes(LogFile()), HasSubstr("Couldn't connect to server"));
}

// A server that takes the request and then says nothing, and one that trickles: the log tells
// the stall from the slowness, in the words the Windows build uses too.
TEST_F(CauseLog, StallAndSlownessAreToldApart) {
  CardFolder card;
  card.Write("zulp.xml", "<VERSION>1.0</VERSION>");
  TestServer server([](httplib::Server& s, TestServer& self) {
    s.Get("/upgrade/zulp.xml",
          [&self](const httplib::Request&, httplib::Response&) { self.WaitForStop(); });
    s.Get("/upgrade/zulp.zip", [&self](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1 << 20, "application/zip",
                                    [&self](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(250));
                                      return !self.stopping() && sink.write("zz", 2);
                                    });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  const testing_support::Limits limits([](upgrade::NetworkLimits& l) {
    l.stallSeconds = 2;
    // Well past the stall, so that a loaded machine (the sanitizer builds) still sees the stall
    // first.
    l.boundedTotalSeconds = 8;
  });
  const std::string url = "http://" + server.host() + "/upgrade/";
  EXPECT_EQ(Stderr([] { EXPECT_FALSE(IsLatestVersion(u"E:")); }),
            "pelmo-upgrader: GET " + url + "zulp.xml: the server sent nothing for 2 s\n");
  EXPECT_EQ(Stderr([&] {
              EXPECT_FALSE(
                  DownloadPackage(bar_, platform::Utf8ToUtf16((packages_.path() / "p").string())));
            }),
            "pelmo-upgrader: GET " + url + "zulp.zip: slower than 1024 bytes/s over 2 s\n");
}

TEST_F(CauseLog, ReadOnlyCardNamesTheEntryAndTheSystemErrorAlone) {
  CardFolder card;
  const std::u16string package = Package({Entry("zulp.dol", "loader")});
  const auto err = InMountNamespace(card.root(), MS_RDONLY, "size=1m",
                                    [&] { EXPECT_FALSE(InstallPackage(package, u"E:", bar_)); });
  if (!err) GTEST_SKIP() << "no mount namespace (needs root)";
  // The card has room: its free space is no part of the cause.
  EXPECT_EQ(*err,
            "pelmo-upgrader: installing zulp.dol (entry 0) onto E:\\: CannotOpen: "
            "Read-only file system\n");
  EXPECT_THAT(FileBytes(LogFile()), HasSubstr("Read-only file system"));
}

// Where the card's files cannot be read past the system's cache (tmpfs keeps its files in it;
// the bypass turned off), the check still runs and the log says what it read through. On a file
// system that takes the bypass nothing is said.
TEST_F(CauseLog, ACheckThroughTheCacheSaysSo) {
  const std::string throughCache =
      "pelmo-upgrader: checking what E:\\ holds: read through the system's cache, which this file "
      "system cannot bypass; a card that keeps other data than it was given may go unnoticed\n";
  const std::u16string package = Package({Entry("zulp.dol", "loader"), Entry("a.txt", "a")});
  {
    CardFolder card;
    EXPECT_EQ(Stderr([&] { EXPECT_TRUE(InstallPackage(package, u"E:", bar_)); }), "");
    platform::SetCacheBypassForTesting(false);
    const std::string err = Stderr([&] { EXPECT_TRUE(InstallPackage(package, u"E:", bar_)); });
    platform::SetCacheBypassForTesting(true);
    EXPECT_EQ(err, throughCache);
  }
  CardFolder card;
  const auto err = InMountNamespace(card.root(), 0, "size=1m",
                                    [&] { EXPECT_TRUE(InstallPackage(package, u"E:", bar_)); });
  if (!err) GTEST_SKIP() << "no mount namespace (needs root)";
  EXPECT_EQ(*err, throughCache);
}

TEST_F(CauseLog, CardThatFillsUpNamesTheFullCardAndItsFreeSpace) {
  CardFolder card;
  const std::u16string package =
      Package({Entry("zulp.dol", "loader"), Entry("private/big.bin", std::string(1 << 20, 'x'))});
  const auto err = InMountNamespace(card.root(), 0, "size=256k", [&] {
    // A card whose file system tells no free space (fusefat on FAT32): the writes tell.
    platform::SetFreeSpaceForTesting(UINT64_MAX);
    EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
  });
  if (!err) GTEST_SKIP() << "no mount namespace (needs root)";
  EXPECT_THAT(
      *err, ContainsRegex("^pelmo-upgrader: installing private/big.bin \\(entry 1\\) onto E:\\\\: "
                          "WriteFailed: No space left on device; the card tells no free "
                          "space, the entry needs 1048576\n$"));
}

// A failure on the card, and the whole of what it logs (nothing at all for a failure that is
// none). The wording is the engine's, up to the system's own text after the last ": ".
struct CardCase {
  const char* name;
  std::function<void(const CardFolder&)> prepare;
  // What runs against drive E:, given the package made of `entries`.
  enum { Legacy, Check, Install } action;
  std::vector<ziptest::TestEntry> entries;
  std::string expected;
};

class CardCauses : public CauseLog, public testing::WithParamInterface<CardCase> {};

const CardCase kCardCases[] = {
    {"MissingLegacyFileLogsNothing",
     [](const CardFolder& card) { card.Write("zulp.dol", "l"); },
     CardCase::Legacy,
     {},
     ""},
    {"MissingManifest",
     [](const CardFolder&) {},
     CardCase::Check,
     {},
     "pelmo-upgrader: version check: no card manifest E:\\zulp.xml (a card of the older "
     "layout), so the card is upgraded\n"},
    {"FifoManifest",
     [](const CardFolder& card) { ASSERT_EQ(mkfifo((card.root() / "zulp.xml").c_str(), 0644), 0); },
     CardCase::Check,
     {},
     "pelmo-upgrader: version check: the card manifest E:\\zulp.xml cannot be read: "
     "a FIFO, not a regular file\n"},
    {"DeviceManifest",
     [](const CardFolder& card) {
       if (mknod((card.root() / "zulp.xml").c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
         GTEST_SKIP() << "no device node can be made here";
       }
     },
     CardCase::Check,
     {},
     "pelmo-upgrader: version check: the card manifest E:\\zulp.xml cannot be read: "
     "a device, not a regular file\n"},
    {"FailedCrcNamesNoSystemCause",
     [](const CardFolder&) {},
     CardCase::Install,
     {[] {
       ziptest::TestEntry entry = Entry("a.bin", "payload");
       entry.crc32 = 0x12345678;
       return entry;
     }()},
     "pelmo-upgrader: installing a.bin (entry 0) onto E:\\: DataFailed\n"},
    // An entry that cannot be described is named by its index and by its name as far as its
    // record can be read: one too long for the card's paths is cut short.
    {"OverlongNameNamesTheEntry",
     [](const CardFolder&) {},
     CardCase::Install,
     {Entry("a.bin", "first"), Entry(std::string(300, 'n') + ".bin", "second")},
     "pelmo-upgrader: installing " + std::string(259, 'n') + "... (entry 1) onto E:\\: BadEntry\n"},
    {"UnknownMethodNamesTheEntry",
     [](const CardFolder&) {},
     CardCase::Install,
     {Entry("a.bin", "first"), Entry("b.bin", "second", 99)},
     "pelmo-upgrader: installing b.bin (entry 1) onto E:\\: BadEntry\n"},
    {"NulInTheNameNamesTheEntry",
     [](const CardFolder&) {},
     CardCase::Install,
     {Entry(std::string("a\0b.bin", 7), "first")},
     "pelmo-upgrader: installing a\xef\xbf\xbd"
     "b.bin (entry 0) onto E:\\: BadEntry\n"},
    {"FolderInTheWayOfAFile",
     [](const CardFolder& card) { card.Write("zulp.dol/keep.txt", "mine"); },
     CardCase::Install,
     {Entry("zulp.dol", "loader")},
     "pelmo-upgrader: installing zulp.dol (entry 0) onto E:\\: CannotOpen: Is a directory\n"},
};

TEST_P(CardCauses, LogTheTrueCause) {
  const CardCase& c = GetParam();
  CardFolder card;
  std::filesystem::create_directories(card.root() / "private");
  c.prepare(card);
  if (IsSkipped()) return;
  const std::u16string package = Package(c.entries);
  const std::string err = Stderr([&] {
    switch (c.action) {
      case CardCase::Legacy:
        RemoveLegacyFiles(u"E:");
        break;
      case CardCase::Check:
        EXPECT_FALSE(IsLatestVersion(u"E:", nullptr));
        break;
      case CardCase::Install:
        EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
        break;
    }
  });
  EXPECT_EQ(err, c.expected);
  EXPECT_THAT(err, testing::Not(HasSubstr("Success")));
}

INSTANTIATE_TEST_SUITE_P(Table, CardCauses, testing::ValuesIn(kCardCases),
                         [](const testing::TestParamInfo<CardCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CauseLog, FullCardNamesTheFreeSpaceAgainstWhatThePackageNeeds) {
  CardFolder card;
  const std::u16string package =
      Package({Entry("zulp.dol", "loader"), Entry("private/big.bin", std::string(1 << 20, 'x'))});
  const auto err = InMountNamespace(card.root(), 0, "size=256k",
                                    [&] { EXPECT_FALSE(InstallPackage(package, u"E:", bar_)); });
  if (!err) GTEST_SKIP() << "no mount namespace (needs root)";
  // The room check refuses the package before anything is written.
  EXPECT_THAT(*err, ContainsRegex("pelmo-upgrader: installing onto E:\\\\: the package needs "
                                  "10[0-9]{5} bytes, the card has [0-9]+ bytes free\n"));
  EXPECT_THAT(FileBytes(LogFile()), HasSubstr("bytes free"));
}

TEST_F(CauseLog, KeepsTheLastFiveRuns) {
  for (int run = 1; run <= 7; ++run) {
    const pid_t child = fork();
    if (child == 0) {
      platform::LogCause("cause of run " + std::to_string(run));
      platform::LogCause("second line of run " + std::to_string(run));
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  const std::string log = FileBytes(LogFile());
  for (int run = 1; run <= 7; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(log.find("cause of run " + std::to_string(run)) != std::string::npos, run >= 3);
  }
  std::size_t runs = 0;
  for (std::size_t at = 0; (at = log.find("=== run ", at)) != std::string::npos; ++at) ++runs;
  EXPECT_EQ(runs, 5u);
  EXPECT_THAT(log, ContainsRegex("second line of run 7\n$"));
}

}  // namespace

namespace {

// Control characters in a cause, an entry name from the package among them, reach neither the
// terminal nor the file as they are: ESC sequences (a title, colours, clearing the screen), BEL,
// the 8-bit CSI (U+009B) and a line break are escaped.
TEST_F(CauseLog, EntryNameWithEscapeSequencesIsWrittenEscaped) {
  CardFolder card;
  card.Write("private/.keep", "");
  const std::string name =
      "a\x1b]0;owned\x07"
      "b\x1b[2J\xc2\x9b"
      "31mc\ne.txt";
  ziptest::TestEntry damaged = Entry(name, "damaged data");
  damaged.crc32 = 0x12345678;
  const std::u16string package = Package({damaged});
  const std::string err = Stderr([&] { EXPECT_FALSE(InstallPackage(package, u"E:", bar_)); });
  const std::string escaped = "a\\x1b]0;owned\\x07b\\x1b[2J\\u009b31mc\\x0ae.txt";
  EXPECT_THAT(err, HasSubstr("installing " + escaped + " (entry 0) onto E:\\: "));
  const std::string log = FileBytes(LogFile());
  EXPECT_THAT(log, HasSubstr(" installing " + escaped + " (entry 0) onto E:\\: "));
  for (const std::string& text : {err, log}) {
    for (const char raw : {'\x1b', '\x07', '\x9b'}) EXPECT_EQ(text.find(raw), std::string::npos);
  }
}

struct PlantedName {
  const char* name;  // in the log folder
  bool fifo;         // a FIFO there; otherwise a link to the user's file
};

// A FIFO at the log's name or at its fresh file's name neither hangs the program nor stays; a
// link there is replaced, never followed, so the file it points at stays as it was.
TEST_F(CauseLog, FifoOrLinkAtTheLogsNamesIsNotOpened) {
  for (const PlantedName planted : {PlantedName{"log", true}, PlantedName{"log.new", true},
                                    PlantedName{"log", false}, PlantedName{"log.new", false}}) {
    SCOPED_TRACE(std::string(planted.name) + (planted.fifo ? " FIFO" : " link"));
    testsupport::TempFolder state("pelmo-state");
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    const fs::path folder = state.path() / "pelmo-upgrader";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path victim = state.path() / "victim";
    std::ofstream(victim) << "the user's own file\n";
    if (planted.fifo) {
      ASSERT_EQ(mkfifo((folder / planted.name).c_str(), 0600), 0);
    } else {
      fs::create_symlink(victim, folder / planted.name);
    }
    EXPECT_TRUE(EndsByItself([] { platform::LogCause("a cause"); }));
    // (Read only once it is a file: reading a FIFO would hang the test itself.)
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "log")));
    EXPECT_THAT(FileBytes(folder / "log"), ContainsRegex("^=== run .*\n[0-9:]+ a cause\n$"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "log.new")));
    EXPECT_EQ(FileBytes(victim), "the user's own file\n");
  }
}

struct ForeignFolder {
  const char* what;
  std::function<void(const fs::path& folder, const fs::path& victim)> plant;
};

// The log folder is used only when it is the user's own: one that another user made first, or a
// link to another folder, is not written to (the lines go to stderr only, said there).
TEST_F(CauseLog, FolderNotTheUsersOwnIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  const ForeignFolder cases[] = {
      {"made by another user",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::all);
         std::ofstream(folder / "log") << "another user's file\n";
         ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         ASSERT_EQ(chown((folder / "log").c_str(), 65534, 65534), 0);
       }},
      {"a link to another folder",
       [](const fs::path& folder, const fs::path& victim) {
         fs::create_directory(victim);
         std::ofstream(victim / "log") << "the user's own file\n";
         fs::create_directory_symlink(victim, folder);
       }},
  };
  for (const ForeignFolder& foreign : cases) {
    SCOPED_TRACE(foreign.what);
    testsupport::TempFolder state("pelmo-state");
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    const fs::path folder = state.path() / "pelmo-upgrader";
    const fs::path victim = state.path() / "victim";
    foreign.plant(folder, victim);
    const std::string before = FileBytes(folder / "log");
    const std::string err = Stderr([] { platform::LogCause("a cause"); });
    EXPECT_THAT(err, HasSubstr("the lines go to stderr only\n"));
    EXPECT_THAT(err, HasSubstr("pelmo-upgrader: a cause\n"));
    EXPECT_EQ(FileBytes(folder / "log"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

// The user's own folder is private (mode 0700) once the log has been written, made so when it
// was not.
TEST_F(CauseLog, OwnFolderIsPrivate) {
  fs::create_directory(LogFolder());
  fs::permissions(LogFolder(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  platform::LogCause("a cause");
  struct stat facts {};
  ASSERT_EQ(stat(LogFolder().c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0700u);
  EXPECT_THAT(FileBytes(LogFile()), HasSubstr(" a cause\n"));
}

// An earlier log of 100 MB: the new run reads only the end it keeps, and the file is within the
// bound afterwards, holding the last runs before this one and this one.
TEST_F(CauseLog, LargeLogIsCutToItsBoundWithoutBeingReadWhole) {
  fs::create_directory(LogFolder());
  testing_support::WriteLargeLog(LogFile());
  ASSERT_GT(fs::file_size(LogFile()), 100'000'000u);
  const std::uint64_t before = BytesRead();
  platform::LogCause("a cause");
  const std::uint64_t read = BytesRead() - before;
  EXPECT_LE(read, platform::logformat::kMaxKeptBytes + 64 * 1024);
  const std::string log = FileBytes(LogFile());
  EXPECT_LE(log.size(), platform::logformat::kKeptRuns * platform::logformat::kMaxRunBytes);
  // Each earlier run (about 100 KB) fits the bound whole, so the last four are kept.
  for (int run = 995; run < 1000; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(log.find(" pid " + std::to_string(run) + "\n") != std::string::npos, run >= 996);
  }
  EXPECT_THAT(log, ContainsRegex("^=== run 2026-01-01 12:00:00 pid 996\n"));
  EXPECT_THAT(log, ContainsRegex("\n[0-9:]+ a cause\n$"));
}

// A run that logs without end stops at its bound with a line that says so; stderr still gets
// every line.
TEST_F(CauseLog, RunIsBounded) {
  const std::string cause(200, 'c');
  const std::string err = Stderr([&] {
    for (int i = 0; i < 2000; ++i) platform::LogCause(cause);
  });
  EXPECT_EQ(err.size(), 2000 * (cause.size() + 17));
  const std::string log = FileBytes(LogFile());
  EXPECT_LE(log.size(), platform::logformat::kMaxRunBytes);
  EXPECT_GT(log.size(), platform::logformat::kMaxRunBytes - 1024);
  EXPECT_THAT(log, ContainsRegex(" c+\n=== the rest of this run is not kept[^\n]*\n$"));
}

}  // namespace
