// The upgrade engine on the system's own services, under wine: the version check and the
// download through WinINet against pelmo-test-server, and the installation onto drive E:, the
// folder that scripts/windows links as a removable drive (the card of these tests).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <process.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/core/message_box.h"
#include "framework/core/messages.h"
#include "framework/core/recording_wnd.h"
#include "framework/core/thread.h"
#include "labels/labels.h"
#include "network_limits_override.h"
#include "platform/card_file.h"
#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/held_volume.h"
#include "platform/text.h"
#include "support/file_bytes.h"
#include "support/sha256_of.h"
#include "support/temp_folder.h"
#include "test_server_ports.h"
#include "tests/zip/zip_writer.h"
#include "upgrade/http_client.h"
#include "upgrade/package_digest.h"
#include "upgrade/package_download.h"
#include "upgrade/package_install.h"
#include "upgrade/update_server.h"
#include "upgrade/version_check.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing_support::FileBytes;
using testing_support::Sha256Of;

const fs::path kCard = "E:\\";
// The folder the served package (build/demo/zulp.zip) is made from; wine shows the Linux root
// as drive Z:.
const fs::path kSamplePackage = fs::path("Z:" PELMO_SOURCE_DIR) / "demo" / "sample-package";

// Every file below `root` with the SHA-256 of its content, folders with a trailing '/', sorted.
std::vector<std::pair<std::string, std::string>> Tree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      tree.emplace_back(relative + '/', "");
    } else {
      tree.emplace_back(relative, Sha256Of(FileBytes(entry.path())));
    }
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

using testing_support::Limits;

void WriteCardFile(const std::string& relative, const std::string& bytes) {
  const fs::path path = kCard / fs::path(relative).make_preferred();
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Win32Engine : public testing::Test {
 protected:
  void SetUp() override {
    if (platform::GetDriveType(u"E:") != platform::kDriveRemovable) {
      GTEST_SKIP() << "E: is no removable drive (scripts/windows sets one up)";
    }
    ASSERT_FALSE(testing_support::ServerHost("good").empty())
        << "pelmo-test-server is not running (PELMO_TEST_SERVER_PORTS)";
    ClearCard();
    // Bound to the volume in E: as the card detection binds it.
    platform::ScanDrives();
    ReplaceLabelTableForTesting({{u"[TITLE]", u"Card upgrade"},
                                 {u"[ERROR_EXTRACT]", u"The package cannot be opened."},
                                 {u"[ERROR_EXTRACT_2]", u"An entry cannot be installed."}});
    SetMessageBoxPresenter([this](CWnd*, std::u16string_view text, std::u16string_view, UINT) {
      boxes_.emplace_back(text);
      return IDOK;
    });
    thread_.m_pMainWnd = &sheet_;
    framework::SetCurrentThreadObject(&thread_);
  }
  void TearDown() override {
    framework::SetCurrentThreadObject(nullptr);
    SetMessageBoxPresenter({});
    ReplaceLabelTableForTesting({});
    upgrade::PointEngineAtHost("");
    ClearCard();
  }

  static void ClearCard() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(kCard, ignored)) {
      fs::remove_all(entry.path(), ignored);
    }
  }
  static void WriteCard(const std::string& relative, const std::string& bytes) {
    const fs::path path = kCard / fs::path(relative).make_preferred();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // The card of a user who has not upgraded yet: the older layout and its manifest.
  static void WriteOldCard() {
    WriteCard("zulp.xml", "<ZULP><VERSION>1.0</VERSION></ZULP>");
    WriteCard("zulp.dol", "old loader");
    WriteCard("korvane.dol", "legacy loader");
    WriteCard("private/wii/title/rupe/content.bin", "legacy channel");
  }
  std::u16string PackagePath() const { return (folder_.path() / "zulp.zip").u16string(); }
  std::vector<WPARAM> Positions() const {
    std::vector<WPARAM> positions;
    for (const RecordedMessage& m : bar_.MessagesOf(PBM_SETPOS)) positions.push_back(m.wParam);
    return positions;
  }

  testsupport::TempFolder folder_{"pelmo-engine"};
  CRecordingWnd bar_;
  CRecordingWnd sheet_;
  CWinThread thread_;
  std::vector<std::u16string> boxes_;
};

struct CheckCase {
  const char* name;
  const char* way;
  const char* cardVersion;
  bool upToDate;
};

void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.name;
}

// The served manifest names version 2.0. Every failure to get it lets the upgrade go ahead.
const CheckCase kCheckCases[] = {
    {"same version", "good", "2.0", true},
    {"newer card", "good", "2.1", true},
    {"older card", "good", "1.9", false},
    {"404", "status404", "2.0", false},
    {"500", "status500", "2.0", false},
    {"manifest over the cap", "bigmanifest", "2.0", false},
    {"silent server", "stall", "2.0", false},
};

class Win32VersionCheck : public Win32Engine, public testing::WithParamInterface<CheckCase> {};

TEST_P(Win32VersionCheck, ComparesCardAndServer) {
  Limits limits([](upgrade::NetworkLimits& l) {
    l.stallSeconds = 2;
    l.boundedTotalSeconds = 3;
  });
  WriteCard("zulp.xml",
            std::string("<ZULP><VERSION>") + GetParam().cardVersion + "</VERSION></ZULP>");
  upgrade::PointEngineAtHost(testing_support::ServerHost(GetParam().way));
  EXPECT_EQ(IsLatestVersion(u"E:"), GetParam().upToDate);
}

INSTANTIATE_TEST_SUITE_P(Table, Win32VersionCheck, testing::ValuesIn(kCheckCases));

TEST_F(Win32Engine, TheCheckHandsOnTheManifestsChecksum) {
  WriteCard("zulp.xml", "<ZULP><VERSION>1.0</VERSION></ZULP>");
  upgrade::PackageChecksum checksum;
  upgrade::PointEngineAtHost(testing_support::ServerHost("checksum"));
  EXPECT_FALSE(IsLatestVersion(u"E:", &checksum));
  EXPECT_TRUE(checksum.known);
  EXPECT_EQ(checksum.sha256, Sha256Of(testing_support::ServedPackage()));
  upgrade::PointEngineAtHost(testing_support::ServerHost("good"));
  EXPECT_FALSE(IsLatestVersion(u"E:", &checksum));
  EXPECT_TRUE(checksum.known);
  EXPECT_EQ(checksum.sha256, std::nullopt);
}

struct DownloadCase {
  const char* name;
  const char* way;
  std::function<void(upgrade::NetworkLimits&)> limits;
  bool succeeds;
};

void PrintTo(const DownloadCase& c, std::ostream* out) {
  *out << c.name;
}

const auto kQuickStall = [](upgrade::NetworkLimits& l) { l.stallSeconds = 2; };

const DownloadCase kDownloadCases[] = {
    {"whole package", "good", {}, true},
    {"404", "status404", {}, false},
    {"500", "status500", {}, false},
    {"announced over the cap", "oversized", {}, false},
    // The cap lowered, so that the test does not write gigabytes.
    {"endless body", "endless", [](upgrade::NetworkLimits& l) { l.maxPackageBytes = 1 << 20; },
     false},
    {"cut off", "short", {}, false},
    {"stalled", "stall", kQuickStall, false},
    {"trickle", "trickle", kQuickStall, false},
};

class Win32Download : public Win32Engine, public testing::WithParamInterface<DownloadCase> {};

// Only a whole package is left in the file; every failure leaves no file at all.
TEST_P(Win32Download, LeavesTheWholePackageOrNothing) {
  Limits limits(GetParam().limits);
  upgrade::PointEngineAtHost(testing_support::ServerHost(GetParam().way));
  EXPECT_EQ(DownloadPackage(bar_, PackagePath()), GetParam().succeeds);
  EXPECT_EQ(fs::exists(PackagePath()), GetParam().succeeds);
  if (GetParam().succeeds) {
    EXPECT_EQ(FileBytes(PackagePath()), testing_support::ServedPackage());
    ASSERT_FALSE(Positions().empty());
    EXPECT_EQ(Positions().back(), 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Win32Download, testing::ValuesIn(kDownloadCases));

TEST_F(Win32Engine, AnAnnouncedLengthOverTheCapMovesNoBar) {
  upgrade::PointEngineAtHost(testing_support::ServerHost("oversized"));
  EXPECT_FALSE(DownloadPackage(bar_, PackagePath()));
  EXPECT_THAT(Positions(), ElementsAre());
}

struct ChecksumCase {
  const char* name;
  std::optional<std::string> expected;
  bool succeeds;
};

void PrintTo(const ChecksumCase& c, std::ostream* out) {
  *out << c.name;
}

const ChecksumCase kChecksumCases[] = {
    {"absent", std::nullopt, true},
    {"right", Sha256Of(testing_support::ServedPackage()), true},
    {"wrong", Sha256Of(testing_support::ServedPackage() + "x"), false},
};

class Win32DownloadChecksum : public Win32Engine,
                              public testing::WithParamInterface<ChecksumCase> {};

TEST_P(Win32DownloadChecksum, OnlyAMatchingPackageIsKept) {
  upgrade::PointEngineAtHost(testing_support::ServerHost("good"));
  platform::TempFile downloaded;
  EXPECT_EQ(DownloadPackage(bar_, PackagePath(), GetParam().expected, &downloaded),
            GetParam().succeeds);
  EXPECT_EQ(downloaded.IsOpen(), GetParam().succeeds);
  EXPECT_EQ(fs::exists(PackagePath()), GetParam().succeeds);
}

INSTANTIATE_TEST_SUITE_P(Table, Win32DownloadChecksum, testing::ValuesIn(kChecksumCases));

struct RunCase {
  const char* name;
  const char* way;
  bool upgrades;
  bool cardManifest = true;  // false: the older layout alone, which the check does not compare
};

void PrintTo(const RunCase& c, std::ostream* out) {
  *out << c.name;
}

const RunCase kRunCases[] = {
    {"no checksum", "good", true},
    {"right checksum", "checksum", true},
    {"wrong checksum", "badchecksum", false},
    {"wrong checksum, no card manifest", "badchecksum", false, false},
    {"right checksum, no card manifest", "checksum", true, false},
};

class Win32Run : public Win32Engine, public testing::WithParamInterface<RunCase> {};

// The steps of the wizard's run: check, download, install (which clears the older layout away
// before the manifest). The card then holds the package's files and none of the older layout; a
// failed download leaves it as it was.
TEST_P(Win32Run, CheckDownloadInstall) {
  WriteOldCard();
  if (!GetParam().cardManifest) fs::remove(kCard / "zulp.xml");
  const auto before = Tree(kCard);
  upgrade::PointEngineAtHost(testing_support::ServerHost(GetParam().way));
  upgrade::PackageChecksum checksum;
  ASSERT_FALSE(IsLatestVersion(u"E:", &checksum));
  ASSERT_TRUE(upgrade::LearnPackageChecksum(&checksum));

  platform::TempFile package;
  ASSERT_EQ(DownloadPackage(bar_, PackagePath(), checksum.sha256, &package), GetParam().upgrades);
  if (!GetParam().upgrades) {
    EXPECT_FALSE(fs::exists(PackagePath()));
    EXPECT_EQ(Tree(kCard), before);
    return;
  }
  EXPECT_TRUE(InstallPackage(package.OpenReader(), u"E:", bar_, PackagePath()));
  package.Remove();

  EXPECT_TRUE(boxes_.empty());
  // The package's files, and the folders the older layout's channel file was in.
  auto expected = Tree(kSamplePackage);
  expected.emplace_back("private/wii/", "");
  expected.emplace_back("private/wii/title/", "");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Tree(kCard), expected);
  EXPECT_FALSE(fs::exists(PackagePath()));
  EXPECT_TRUE(IsLatestVersion(u"E:"));
}

INSTANTIATE_TEST_SUITE_P(Table, Win32Run, testing::ValuesIn(kRunCases));

// The engine's packages are deflated, as the served one is.
using ziptest::Deflated;

// An entry that cannot be installed (its data does not match its CRC-32) leaves the card's file
// as it was, and the card's manifest too; the next run with a good package installs everything.
TEST_F(Win32Engine, AFailedEntryKeepsTheOldFile) {
  WriteOldCard();
  ziptest::TestEntry damaged = Deflated("zulp.dol", "new loader");
  damaged.crc32 = 0x12345678;
  const std::string goodManifest = "<ZULP><VERSION>2.0</VERSION></ZULP>";
  const auto install = [&](const ziptest::TestEntry& loader) {
    ziptest::TestArchive archive;
    archive.entries = {Deflated("private/zulp/readme.txt", "read me"), loader,
                       Deflated("zulp.xml", goodManifest)};
    std::ofstream(fs::path(PackagePath()), std::ios::binary | std::ios::trunc)
        << ziptest::BuildZip(archive);
    return InstallPackage(PackagePath(), u"E:", bar_);
  };

  EXPECT_FALSE(install(damaged));
  EXPECT_THAT(boxes_, ElementsAre(u"An entry cannot be installed."));
  EXPECT_EQ(FileBytes(kCard / "zulp.dol"), "old loader");
  EXPECT_EQ(FileBytes(kCard / "zulp.xml"), "<ZULP><VERSION>1.0</VERSION></ZULP>");

  boxes_.clear();
  EXPECT_TRUE(install(Deflated("zulp.dol", "new loader")));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(FileBytes(kCard / "zulp.dol"), "new loader");
  EXPECT_EQ(FileBytes(kCard / "zulp.xml"), goodManifest);
  EXPECT_EQ(FileBytes(kCard / "private" / "zulp" / "readme.txt"), "read me");
}

// The files a ReplacementFile wrote and flushed, by name.
std::vector<std::u16string>& WrittenFiles() {
  static std::vector<std::u16string> names;
  return names;
}

// A card that gives back other data than it was given is refused before its manifest, with a log
// line that names the file and the first byte that differs. Wine cannot show that a read passed
// its cache, so the card's lie is the read's test seam here, on the system's own read. The same
// package onto the same card then installs, and a rerun over a card that needs only its manifest
// writes the manifest alone.
TEST_F(Win32Engine, ACardThatReturnsOtherDataIsRefusedBeforeTheManifest) {
  WriteOldCard();
  const std::string readme(70000, 'r');
  ziptest::TestArchive archive;
  archive.entries = {Deflated("zulp.dol", "new loader"),
                     Deflated("private/zulp/readme.txt", readme),
                     Deflated("zulp.xml", "<ZULP><VERSION>2.0</VERSION></ZULP>")};
  std::ofstream(fs::path(PackagePath()), std::ios::binary | std::ios::trunc)
      << ziptest::BuildZip(archive);
  platform::SetCardReadFilterForTesting(
      [](std::u16string_view name, std::uint64_t offset, std::span<std::uint8_t> bytes) {
        constexpr std::uint64_t kLie = 66000;
        if (name == u"readme.txt" && offset <= kLie && kLie < offset + bytes.size()) {
          bytes[kLie - offset] ^= 0x20;
        }
        return true;
      });
  testing::internal::CaptureStderr();
  const bool installed = InstallPackage(PackagePath(), u"E:", bar_);
  const std::string log = testing::internal::GetCapturedStderr();
  platform::SetCardReadFilterForTesting({});
  EXPECT_FALSE(installed);
  EXPECT_THAT(boxes_, ElementsAre(u"An entry cannot be installed."));
  EXPECT_THAT(log, testing::HasSubstr(
                       "the card returned other data than it was given: "
                       "E:\\private/zulp/readme.txt differs from byte 66000 on; the card may be "
                       "failing or counterfeit\n"));
  EXPECT_EQ(FileBytes(kCard / "zulp.xml"), "<ZULP><VERSION>1.0</VERSION></ZULP>");
  EXPECT_EQ(Positions().back(), 3u);

  boxes_.clear();
  EXPECT_TRUE(InstallPackage(PackagePath(), u"E:", bar_));
  EXPECT_EQ(FileBytes(kCard / "zulp.xml"), "<ZULP><VERSION>2.0</VERSION></ZULP>");
  WriteCard("zulp.xml", "<ZULP><VERSION>1.0</VERSION></ZULP>");
  WrittenFiles().clear();
  platform::SetFlushRecorderForTesting(
      [](std::u16string_view name) { WrittenFiles().emplace_back(name); });
  EXPECT_TRUE(InstallPackage(PackagePath(), u"E:", bar_));
  platform::SetFlushRecorderForTesting(nullptr);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_THAT(WrittenFiles(), ElementsAre(u"zulp.xml"));
  EXPECT_EQ(FileBytes(kCard / "zulp.dol"), "new loader");
  EXPECT_EQ(FileBytes(kCard / "private" / "zulp" / "readme.txt"), readme);
}

// To the card's file system "zulp.xml." is the manifest: it waits for the rest of the package,
// then is refused (a name the card would change), and the card's own manifest stays.
TEST_F(Win32Engine, AManifestNameTheCardWouldChangeIsRefusedLast) {
  WriteCard("zulp.xml", "<ZULP><VERSION>1.0</VERSION></ZULP>");
  ziptest::TestArchive archive;
  archive.entries = {Deflated("zulp.xml.", "<ZULP><VERSION>2.0</VERSION></ZULP>"),
                     Deflated("a.txt", "a")};
  std::ofstream(fs::path(PackagePath()), std::ios::binary) << ziptest::BuildZip(archive);
  EXPECT_FALSE(InstallPackage(PackagePath(), u"E:", bar_));
  EXPECT_THAT(boxes_, ElementsAre(u"An entry cannot be installed."));
  EXPECT_EQ(FileBytes(kCard / "a.txt"), "a");
  EXPECT_EQ(FileBytes(kCard / "zulp.xml"), "<ZULP><VERSION>1.0</VERSION></ZULP>");
}

// The card E: stands for in a case: the card folder, or a small tmpfs of its own (256 KiB), which
// for a read-only card is mounted again read-only.
enum class CauseCard { kFolder, kTmpfs, kReadOnlyTmpfs };

// A failure of the run, and what it logs: the same wording as on Linux up to the system's own
// text, which follows the last ": " (empty `wording`: no line at all).
struct CauseCase {
  const char* name;
  std::function<void()> prepare;
  std::function<void(Win32Engine&)> run;
  std::string wording;
  bool systemText;  // whether the system's text (for the room check: its figures) ends the line
  // The figures that follow the system's text after "; ", as a pattern; none when empty.
  std::string figures = "";
  CauseCard card = CauseCard::kFolder;
  const char* way = "status404";  // the server's way of answering that '@' stands for
};

// A Unix path as wine shows it below Z:.
fs::path Windows(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return fs::path(path);
}

void PrintTo(const CauseCase& c, std::ostream* out) {
  *out << c.name;
}

class Win32Causes : public Win32Engine, public testing::WithParamInterface<CauseCase> {
 public:
  bool Install(const std::vector<ziptest::TestEntry>& entries) {
    ziptest::TestArchive archive;
    archive.entries = entries;
    std::ofstream(fs::path(PackagePath()), std::ios::binary | std::ios::trunc)
        << ziptest::BuildZip(archive);
    return InstallPackage(PackagePath(), u"E:", bar_);
  }
  bool Download() { return DownloadPackage(bar_, (folder_.path() / "downloaded.zip").u16string()); }

 protected:
  void TearDown() override {
    if (mounted_) {
      // E: back to the card folder, and the tmpfs away (lazily: a handle wine still holds on it
      // does not keep it).
      std::string output;
      EXPECT_TRUE(RunUnix("ln -sfn '" + prefix_ + "/../card' '" + prefix_ + "/dosdevices/e:'\n" +
                              "if mountpoint -q '" + Tmpfs() + "'; then umount -l '" + Tmpfs() +
                              "'; fi\n",
                          &output))
          << output;
      platform::ScanDrives();
    }
    Win32Engine::TearDown();
  }

  // Points E: at a tmpfs of 256 KiB mounted for the case (read-only when asked), with the folder
  // the engine expects on a card. Mounting needs root, as the CI runs.
  void PointDriveEAtTmpfs(bool readOnly) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) GTEST_SKIP() << "not under wine (WINEPREFIX)";
    prefix_ = prefix;
    std::string output;
    ASSERT_TRUE(RunUnix("id -u\n", &output)) << output;
    if (output != "0\n") {
      GTEST_SKIP() << "mounting a tmpfs as the card needs root (the CI runs as root)";
    }
    mounted_ = true;
    const std::string card = "'" + Tmpfs() + "'";
    ASSERT_TRUE(RunUnix("mkdir -p " + card + "\nmount -t tmpfs -o size=256k pelmo-card " + card +
                            "\nprintf '5eed0003\\n' >" + card + "/.windows-serial\nmkdir " + card +
                            "/private\n" +
                            (readOnly ? "mount -o remount,ro " + card + "\n" : std::string()) +
                            "ln -sfn " + card + " '" + prefix_ + "/dosdevices/e:'\n",
                        &output))
        << output;
    ASSERT_EQ(FileBytes(kCard / ".windows-serial"), "5eed0003\n");
    // Detection binds E: to the tmpfs, once wine's table of drives (renewed at most once a
    // second) shows it.
    for (int i = 0; i < 100 && !BoundToAVolume(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(BoundToAVolume());
  }

 private:
  static bool BoundToAVolume() {
    platform::ScanDrives();
    const auto entry = platform::DriveTable::Instance().Find('E');
    return entry && entry->volumeRoot && *entry->volumeRoot != platform::VolumeRoot{};
  }
  std::string Tmpfs() const { return prefix_ + "/../card-tmpfs"; }

  // Runs `commands` as a shell script (stopping at the first that fails), which wine starts as a
  // Unix program; wine does not wait for its end, so the end is awaited on the status file the
  // script writes last. Answers whether every command succeeded; `output` gets what they wrote.
  bool RunUnix(const std::string& commands, std::string* output) const {
    const std::string base = prefix_ + "/../unix-step";
    std::error_code ignored;
    fs::remove(Windows(base + ".status"), ignored);
    std::ofstream(Windows(base + ".sh"), std::ios::binary | std::ios::trunc)
        << "(\nset -e\n"
        << commands << ") >'" << base << ".out' 2>&1\necho $? >'" << base << ".part'\nmv '" << base
        << ".part' '" << base << ".status'\n";
    const std::string script = base + ".sh";
    if (_spawnl(_P_NOWAIT, "Z:\\bin\\sh", "sh", script.c_str(), nullptr) == -1) return false;
    // A guard against a script that never ends, not a measure of time.
    for (int i = 0; i < 200 && !fs::exists(Windows(base + ".status")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *output = FileBytes(Windows(base + ".out"));
    return FileBytes(Windows(base + ".status")) == "0\n";
  }

  std::string prefix_;
  bool mounted_ = false;
};

ziptest::TestEntry WithWrongCrc(ziptest::TestEntry entry) {
  entry.crc32 = 0x12345678;
  return entry;
}

const CauseCase kCauseCases[] = {
    {"missing legacy file", [] { WriteCardFile("zulp.dol", "loader"); },
     [](Win32Engine&) { RemoveLegacyFiles(u"E:"); }, "", false},
    {"channel folder that holds a file of the user",
     [] {
       WriteCardFile("private/wii/title/rupe/content.bin", "legacy channel");
       WriteCardFile("private/wii/title/rupe/mine.txt", "the user's own");
     },
     [](Win32Engine&) {
       RemoveLegacyFiles(u"E:");
       EXPECT_TRUE(fs::exists(kCard / "private" / "wii" / "title" / "rupe" / "mine.txt"));
       EXPECT_FALSE(fs::exists(kCard / "private" / "wii" / "title" / "rupe" / "content.bin"));
     },
     "", false},
    {"missing manifest", [] {}, [](Win32Engine&) { EXPECT_FALSE(IsLatestVersion(u"E:", nullptr)); },
     "version check: no card manifest E:\\zulp.xml (a card of the older layout), so the card is "
     "upgraded",
     false},
    {"failed CRC", [] {},
     [](Win32Engine& engine) {
       EXPECT_FALSE(
           static_cast<Win32Causes&>(engine).Install({WithWrongCrc(Deflated("a.bin", "payload"))}));
     },
     "installing a.bin (entry 0) onto E:\\: DataFailed", false},
    {"folder in the way of a file", [] { WriteCardFile("zulp.dol/keep.txt", "mine"); },
     [](Win32Engine& engine) {
       EXPECT_FALSE(static_cast<Win32Causes&>(engine).Install({Deflated("zulp.dol", "loader")}));
     },
     "installing zulp.dol (entry 0) onto E:\\: CannotOpen: ", true},
    {"full card", [] { platform::SetFreeSpaceForTesting(100); },
     [](Win32Engine& engine) {
       EXPECT_FALSE(static_cast<Win32Causes&>(engine).Install(
           {Deflated("private/big.bin", std::string(100000, 'x'))}));
       platform::SetFreeSpaceForTesting(std::nullopt);
     },
     "installing onto E:\\: the package needs ", true},
    // The room check passes (as on a card whose file system tells no free space); a write fails.
    {"card that fills up", [] { platform::SetFreeSpaceForTesting(UINT64_MAX); },
     [](Win32Engine& engine) {
       EXPECT_FALSE(static_cast<Win32Causes&>(engine).Install(
           {Deflated("zulp.dol", "loader"),
            Deflated("private/big.bin", std::string(1 << 20, 'x'))}));
       platform::SetFreeSpaceForTesting(std::nullopt);
     },
     "installing private/big.bin (entry 1) onto E:\\: WriteFailed: ", true,
     "the card tells no free space, the entry needs 1048576", CauseCard::kTmpfs},
    // The card has room: its free space is no part of the cause.
    {"card mounted read only", [] {},
     [](Win32Engine& engine) {
       EXPECT_FALSE(static_cast<Win32Causes&>(engine).Install({Deflated("zulp.dol", "loader")}));
     },
     "installing zulp.dol (entry 0) onto E:\\: CannotOpen: ", true, "", CauseCard::kReadOnlyTmpfs},
    {"404", [] { upgrade::PointEngineAtHost(testing_support::ServerHost("status404")); },
     [](Win32Engine& engine) { EXPECT_FALSE(static_cast<Win32Causes&>(engine).Download()); },
     "GET http://@/upgrade/zulp.zip: HTTP 404", false},
    // A server that accepts the request and then says nothing: a stall, said as such.
    {"silent server",
     [] {
       WriteCardFile("zulp.xml", "<VERSION>1.0</VERSION>");
       upgrade::PointEngineAtHost(testing_support::ServerHost("stall"));
     },
     [](Win32Engine&) {
       const testing_support::Limits limits([](upgrade::NetworkLimits& l) {
         l.stallSeconds = 2;
         l.boundedTotalSeconds = 3;
       });
       EXPECT_FALSE(IsLatestVersion(u"E:", nullptr));
     },
     "GET http://@/upgrade/zulp.xml: the server sent nothing for 2 s", false, "",
     CauseCard::kFolder, "stall"},
    {"refused connection", [] { upgrade::PointEngineAtHost("127.0.0.1:1"); },
     [](Win32Engine& engine) { EXPECT_FALSE(static_cast<Win32Causes&>(engine).Download()); },
     "GET http://127.0.0.1:1/upgrade/zulp.zip: ", true},
};

TEST_P(Win32Causes, LogTheTrueCause) {
  const CauseCase& c = GetParam();
  if (c.card != CauseCard::kFolder) {
    PointDriveEAtTmpfs(c.card == CauseCard::kReadOnlyTmpfs);
    if (IsSkipped() || HasFatalFailure()) return;
  }
  fs::create_directories(kCard / "private");
  c.prepare();
  testing::internal::CaptureStderr();
  c.run(*this);
  const std::string err = testing::internal::GetCapturedStderr();
  if (c.wording.empty()) {
    EXPECT_EQ(err, "");
    return;
  }
  std::string wording = c.wording;
  if (const std::size_t at = wording.find('@'); at != std::string::npos) {
    wording.replace(at, 1, testing_support::ServerHost(c.way));
  }
  const std::string line = "pelmo-upgrader: " + wording;
  ASSERT_EQ(err.rfind(line, 0), 0u) << err;
  ASSERT_TRUE(err.ends_with("\n")) << err;
  // Exactly one line; what follows the wording is the system's text, or nothing.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  std::string systemText = err.substr(line.size(), err.size() - 1 - line.size());
  if (!c.figures.empty()) {
    const std::size_t figures = systemText.rfind("; ");
    ASSERT_NE(figures, std::string::npos) << err;
    EXPECT_THAT(systemText.substr(figures + 2), testing::MatchesRegex(c.figures)) << err;
    systemText.resize(figures);
  }
  // No figures where none belong (the room of a card that is read-only).
  EXPECT_EQ(systemText.find("; "), std::string::npos) << err;
  EXPECT_EQ(!systemText.empty(), c.systemText) << err;
  EXPECT_EQ(systemText.find(": "), std::string::npos) << err;
  EXPECT_EQ(err.find("Success"), std::string::npos) << err;
  EXPECT_EQ(err.find("error 0"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Table, Win32Causes, testing::ValuesIn(kCauseCases),
                         [](const testing::TestParamInfo<CauseCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// The card folder E: stands for is pointed elsewhere: wine's drive E: is a link in the prefix's
// dosdevices folder (scripts/windows links it to <build>/card), changed here by ln(1), which
// wine starts as a Unix program. Each card folder has a serial number of its own
// (.windows-serial, which wine reads as the volume's serial).
class Win32CardSwap : public Win32Engine, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Win32Engine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) GTEST_SKIP() << "not under wine (WINEPREFIX)";
    prefix_ = prefix;
    card_ = prefix_ + "/../card";
    other_ = prefix_ + "/../card-other";
    fs::create_directories(Windows(other_));
    std::ofstream(Windows(other_) / ".windows-serial", std::ios::binary) << "5eed0002\n";
    std::ofstream(Windows(other_) / "zulp.xml", std::ios::binary)
        << "<ZULP><VERSION>1.0</VERSION></ZULP>";
    WriteCard(".windows-serial", "5eed0001\n");
    WriteOldCard();
    platform::ScanDrives();  // detection binds E: to the card
  }
  void TearDown() override {
    platform::SetAfterVolumeCheckForTesting({});
    if (!prefix_.empty()) {
      PointDriveE(card_, "5eed0001");
      std::error_code ignored;
      fs::remove_all(Windows(other_), ignored);
    }
    Win32Engine::TearDown();
  }
  // Points E: at a card folder and waits until E: shows that card's serial file.
  void PointDriveE(const std::string& folder, const std::string& serial) {
    // wine starts ln as a Unix program and does not wait for its end: the change is awaited on E:
    // itself.
    const std::string link = prefix_ + "/dosdevices/e:";
    ASSERT_NE(
        _spawnl(_P_NOWAIT, "Z:\\bin\\ln", "ln", "-sfn", folder.c_str(), link.c_str(), nullptr), -1);
    for (int i = 0; i < 100 && FileBytes(kCard / ".windows-serial") != serial + "\n"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(FileBytes(kCard / ".windows-serial"), serial + "\n");
  }
  std::string prefix_;
  std::string card_;
  std::string other_;
};

// Before the installation (the download) or right after its check that the card is the one held,
// E: comes to stand for another card folder. The other card is never written to, and the card
// chosen never gets the manifest that would mark it as upgraded.
TEST_P(Win32CardSwap, TheOtherCardIsUntouchedAndTheManifestNeverWritten) {
  const bool duringInstallation = GetParam();
  const auto chosenBefore = Tree(Windows(card_));
  const auto otherBefore = Tree(Windows(other_));
  bool swapped = false;
  if (duringInstallation) {
    platform::SetAfterVolumeCheckForTesting([&] {
      if (!std::exchange(swapped, true)) PointDriveE(other_, "5eed0002");
    });
  } else {
    PointDriveE(other_, "5eed0002");
  }
  ziptest::TestArchive archive;
  archive.entries = {Deflated("private/zulp/readme.txt", "read me"),
                     Deflated("zulp.dol", "new loader"),
                     Deflated("zulp.xml", "<ZULP><VERSION>2.0</VERSION></ZULP>")};
  std::ofstream(fs::path(PackagePath()), std::ios::binary | std::ios::trunc)
      << ziptest::BuildZip(archive);
  EXPECT_FALSE(InstallPackage(PackagePath(), u"E:", bar_));
  EXPECT_THAT(boxes_, ElementsAre(u"An entry cannot be installed."));
  EXPECT_EQ(swapped, duringInstallation);
  EXPECT_EQ(Tree(Windows(other_)), otherBefore);
  EXPECT_EQ(FileBytes(Windows(card_) / "zulp.xml"), "<ZULP><VERSION>1.0</VERSION></ZULP>");
  // Before the installation nothing is written at all. After the check the entries go to the
  // card held or fail (under wine a name's attributes are looked up through the held folder's
  // path, which then leads to the other card), but never anywhere else.
  if (!duringInstallation) {
    EXPECT_EQ(Tree(Windows(card_)), chosenBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(BeforeAndDuring, Win32CardSwap, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("DuringTheInstallation")
                                             : std::string("BeforeTheInstallation");
                         });

std::vector<std::u16string> flushed;
void RecordFlush(std::u16string_view name) {
  flushed.emplace_back(name);
}

// Every file the installation writes goes through to the device on its own handle (nothing
// there needs administrator rights), and the card's manifest is the last of them.
TEST_F(Win32Engine, EveryFileIsFlushedOnItsOwnHandleBeforeTheManifest) {
  ziptest::TestArchive archive;
  archive.entries = {Deflated("a.bin", "a"), Deflated("private/zulp/b.bin", "b"),
                     Deflated("zulp.xml", "<ZULP><VERSION>2.0</VERSION></ZULP>"),
                     Deflated("c.bin", "c")};
  std::ofstream(fs::path(PackagePath()), std::ios::binary | std::ios::trunc)
      << ziptest::BuildZip(archive);
  flushed.clear();
  platform::SetFlushRecorderForTesting(RecordFlush);
  EXPECT_TRUE(InstallPackage(PackagePath(), u"E:", bar_));
  platform::SetFlushRecorderForTesting(nullptr);
  EXPECT_THAT(flushed, ElementsAre(u"a.bin", u"b.bin", u"c.bin", u"zulp.xml"));
}

}  // namespace
