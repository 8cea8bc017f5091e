#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "card_folder.h"
#include "framework/core/message_box.h"
#include "framework/core/messages.h"
#include "framework/core/recording_wnd.h"
#include "framework/core/thread.h"
#include "labels/labels.h"
#include "platform/card_file.h"
#include "platform/drive_table.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/held_volume.h"
#include "platform/text.h"
#include "support/fake_system_tree.h"
#include "tests/zip/zip_writer.h"
#include "upgrade/card_detection.h"
#include "upgrade/package_install.h"
#include "upgrade/version_check.h"

namespace {

namespace fs = std::filesystem;
using testing::Each;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::HasSubstr;
using testing_support::CardFolder;
using ziptest::Entry;
using ziptest::Folder;

struct Box {
  CWnd* owner;
  std::u16string text;
  std::u16string caption;
  UINT type;
};

// A bar message without its text, for comparing sequences.
struct BarMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const BarMessage&) const = default;
};

void PrintTo(const BarMessage& m, std::ostream* out) {
  *out << "{0x" << std::hex << m.message << std::dec << ", " << m.wParam << ", " << m.lParam << "}";
}

class Install : public testing::Test {
 protected:
  Install() {
    ReplaceLabelTableForTesting({{u"[TITLE]", u"Card upgrade"},
                                 {u"[ERROR_EXTRACT]", u"The package cannot be opened."},
                                 {u"[ERROR_EXTRACT_2]", u"An entry cannot be installed."}});
    SetMessageBoxPresenter(
        [this](CWnd* owner, std::u16string_view text, std::u16string_view caption, UINT type) {
          boxes_.push_back({owner, std::u16string(text), std::u16string(caption), type});
          return IDOK;
        });
    // The sheet stands in as the main window that owns the boxes.
    thread_.m_pMainWnd = &sheet_;
    framework::SetCurrentThreadObject(&thread_);
    char pattern[] = "/tmp/pelmo-package-XXXXXX";
    packages_ = mkdtemp(pattern);
  }
  ~Install() override {
    framework::SetCurrentThreadObject(nullptr);
    SetMessageBoxPresenter({});
    ReplaceLabelTableForTesting({});
    fs::remove_all(packages_);
  }

  std::u16string Package(const std::vector<ziptest::TestEntry>& entries) {
    ziptest::TestArchive archive;
    archive.entries = entries;
    return WritePackage(ziptest::BuildZip(archive));
  }
  std::u16string WritePackage(const std::string& bytes) {
    const fs::path path = packages_ / "zulp.zip";
    std::ofstream(path, std::ios::binary) << bytes;
    return platform::Utf8ToUtf16(path.string());
  }
  std::vector<BarMessage> BarMessages() const {
    std::vector<BarMessage> messages;
    for (const RecordedMessage& m : bar_.Messages()) {
      messages.push_back({m.message, m.wParam, m.lParam});
    }
    return messages;
  }
  // Everything below the card root, sorted, folders with a trailing '/'.
  std::vector<std::string> CardTree() const {
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(card_.root())) {
      std::string relative = fs::relative(entry.path(), card_.root()).string();
      if (entry.is_directory()) relative += '/';
      tree.push_back(relative);
    }
    std::sort(tree.begin(), tree.end());
    return tree;
  }

  CardFolder card_;
  CRecordingWnd bar_;
  CRecordingWnd sheet_;
  CWinThread thread_;
  std::vector<Box> boxes_;
  fs::path packages_;
};

// Data that does not match its CRC-32: the entry's extraction fails.
ziptest::TestEntry DamagedEntry(const std::string& name) {
  ziptest::TestEntry entry = Entry(name, "damaged data");
  entry.crc32 = 0x12345678;
  return entry;
}

constexpr BarMessage SetPos(WPARAM position) {
  return {PBM_SETPOS, position, 0};
}
constexpr BarMessage SetRange(unsigned max) {
  return {PBM_SETRANGE, 0, MAKELPARAM(0, max)};
}
constexpr BarMessage kSetStep1{PBM_SETSTEP, 1, 0};
constexpr BarMessage kStepIt{PBM_STEPIT, 0, 0};

TEST_F(Install, PackageWithoutEntries) {
  ASSERT_TRUE(InstallPackage(Package({}), u"E:", bar_));
  EXPECT_THAT(BarMessages(), ElementsAre(SetPos(0), SetRange(0), kSetStep1, SetPos(0)));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(CardTree().empty());
}

TEST_F(Install, ThreeEntriesIntoTheCardRoot) {
  const std::u16string package =
      Package({Entry("zulp.dol", "loader", 8), Entry("x/y.bin", std::string(70000, 'y'), 8),
               Folder("private/")});
  ASSERT_TRUE(InstallPackage(package, u"E:", bar_));
  EXPECT_THAT(BarMessages(),
              ElementsAre(SetPos(0), SetRange(3), kSetStep1, kStepIt, kStepIt, kStepIt, SetPos(3)));
  EXPECT_EQ(bar_.Position(), 3);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_THAT(CardTree(), ElementsAre("private/", "x/", "x/y.bin", "zulp.dol"));
  EXPECT_EQ(card_.Read("x/y.bin"), std::string(70000, 'y'));
  EXPECT_EQ(card_.Read("zulp.dol"), "loader");
  // The package file is the caller's to delete.
  EXPECT_TRUE(fs::exists(packages_ / "zulp.zip"));
}

// Two installations in one process at once, each on a card of its own (drives E: and F:, two
// folders): each writes only through the hold it is handed, so each card gets its own package and
// nothing of the other's. The packages name the same files with other contents.
TEST_F(Install, TwoHeldCardsAtOnceEachGetOnlyTheirOwnPackage) {
  char pattern[] = "/tmp/pelmo-card-XXXXXX";
  const fs::path other = mkdtemp(pattern);
  platform::DriveTable::Instance().Set(platform::DriveEntry{'F', other.string(), "", "", "", 0});
  constexpr int kFiles = 150;
  const auto contents = [](char card, int file) {
    return std::string(1 + file % 7, card) + std::to_string(file);
  };
  const auto package = [&](char card) {
    ziptest::TestArchive archive;
    for (int file = 0; file < kFiles; ++file) {
      archive.entries.push_back(
          Entry("private/zulp/f" + std::to_string(file) + ".bin", contents(card, file), 8));
    }
    archive.entries.push_back(Entry("zulp.xml", std::string("<VERSION>") + card + "</VERSION>"));
    const fs::path path = packages_ / (std::string(1, card) + ".zip");
    std::ofstream(path, std::ios::binary) << ziptest::BuildZip(archive);
    return platform::Utf8ToUtf16(path.string());
  };
  const std::u16string packageE = package('E');
  const std::u16string packageF = package('F');
  const platform::HeldVolume cardE = platform::HeldVolume::Hold(u"E:");
  const platform::HeldVolume cardF = platform::HeldVolume::Hold(u"F:");
  ASSERT_TRUE(cardE.IsHeld());
  ASSERT_TRUE(cardF.IsHeld());

  std::latch start(2);
  bool installed[2] = {false, false};
  const auto run = [&](const platform::HeldVolume& card, const std::u16string& path, bool* done) {
    CRecordingWnd bar;  // a window of the installation's own thread
    start.arrive_and_wait();
    *done =
        InstallPackage(platform::File::OpenRead(path, platform::ShareMode::Read), card, bar, path);
  };
  std::thread runE(run, std::cref(cardE), std::cref(packageE), &installed[0]);
  std::thread runF(run, std::cref(cardF), std::cref(packageF), &installed[1]);
  runE.join();
  runF.join();
  EXPECT_TRUE(installed[0]);
  EXPECT_TRUE(installed[1]);
  EXPECT_TRUE(boxes_.empty());

  for (const auto& [letter, root] : {std::pair{'E', card_.root()}, std::pair{'F', other}}) {
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      tree.push_back(fs::relative(entry.path(), root).string());
      if (entry.is_regular_file() && entry.path().filename() != "zulp.xml") {
        const std::string name = entry.path().stem().string();
        const int file = std::stoi(name.substr(1));
        std::ifstream in(entry.path(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), contents(letter, file))
            << letter << ": " << tree.back();
      }
    }
    EXPECT_EQ(tree.size(), static_cast<std::size_t>(kFiles + 3)) << letter;
    std::ifstream manifest(root / "zulp.xml", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(manifest), {}),
              std::string("<VERSION>") + letter + "</VERSION>");
  }
  platform::DriveTable::Instance().Remove('F');
  fs::remove_all(other);
}

TEST_F(Install, ReplacesFilesAlreadyOnTheCard) {
  card_.Write("zulp.dol", "an older loader, longer than the new one");
  ASSERT_TRUE(InstallPackage(Package({Entry("zulp.dol", "new")}), u"E:", bar_));
  EXPECT_EQ(card_.Read("zulp.dol"), "new");
}

TEST_F(Install, FailureAtTheSecondEntry) {
  const std::u16string package =
      Package({Entry("first.txt", "one"), DamagedEntry("second.txt"), Entry("third.txt", "3")});
  EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
  EXPECT_THAT(BarMessages(), ElementsAre(SetPos(0), SetRange(3), kSetStep1, kStepIt, SetPos(3)));
  EXPECT_EQ(card_.Read("first.txt"), "one");
  EXPECT_FALSE(card_.Exists("third.txt"));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_THAT(boxes_[0],
              FieldsAre(&sheet_, u"An entry cannot be installed.", u"Card upgrade", MB_OK));
}

// A read-only file on the card (left by an earlier run or put there by hand) is replaced like any
// other, so that a rerun can always repair the card.
TEST_F(Install, ReadOnlyLeftoverIsReplacedByARerun) {
  card_.Write("b.txt", "old");
  fs::permissions(card_.root() / "b.txt", fs::perms::owner_read | fs::perms::group_read);
  const std::u16string package =
      Package({Entry("a.txt", "a"), Entry("b.txt", "new b"), Entry("c.txt", "c")});
  EXPECT_TRUE(InstallPackage(package, u"E:", bar_));
  EXPECT_EQ(card_.Read("a.txt"), "a");
  EXPECT_EQ(card_.Read("b.txt"), "new b");
  EXPECT_EQ(card_.Read("c.txt"), "c");
  EXPECT_TRUE(boxes_.empty());
}

// An entry that fails (encrypted with a password the system does not have, or damaged) leaves
// the good file it was to replace as it was, the old manifest too; the next run with a good
// package then installs everything.
TEST_F(Install, FailedEntryKeepsTheGoodFileAndARerunRepairs) {
  ziptest::TestEntry encrypted = Entry("zulp.dol", "new loader", 8);
  encrypted.password = "secret";
  for (const ziptest::TestEntry& bad : {encrypted, DamagedEntry("zulp.dol")}) {
    card_.Write("zulp.dol", "good loader");
    card_.Write("zulp.xml", "<VERSION>1.0</VERSION>");
    boxes_.clear();
    EXPECT_FALSE(
        InstallPackage(Package({bad, Entry("zulp.xml", "<VERSION>2.0</VERSION>")}), u"E:", bar_));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, u"An entry cannot be installed.");
    EXPECT_EQ(card_.Read("zulp.dol"), "good loader");
    EXPECT_EQ(card_.Read("zulp.xml"), "<VERSION>1.0</VERSION>");
    EXPECT_THAT(CardTree(), ElementsAre("zulp.dol", "zulp.xml"));
  }
  boxes_.clear();
  EXPECT_TRUE(InstallPackage(
      Package({Entry("zulp.dol", "new loader", 8), Entry("zulp.xml", "<VERSION>2.0</VERSION>")}),
      u"E:", bar_));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(card_.Read("zulp.dol"), "new loader");
  EXPECT_EQ(card_.Read("zulp.xml"), "<VERSION>2.0</VERSION>");
}

// Nothing is written when the package cannot fit: the room is checked before the first entry.
TEST_F(Install, PackageLargerThanTheFreeSpaceLeavesTheCardUntouched) {
  card_.Write("zulp.dol", "good loader");
  platform::SetFreeSpaceForTesting(64 * 1024);
  const bool installed = InstallPackage(
      Package({Entry("a.txt", "a"), Entry("big.bin", std::string(1 << 20, 'b'), 8)}), u"E:", bar_);
  platform::SetFreeSpaceForTesting(std::nullopt);
  EXPECT_FALSE(installed);
  EXPECT_THAT(BarMessages(), ElementsAre(SetPos(0), SetRange(2), kSetStep1, SetPos(2)));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, u"An entry cannot be installed.");
  EXPECT_THAT(CardTree(), ElementsAre("zulp.dol"));
}

// 20 KB whose 64 records all point at one 16 MiB entry would fill the card: the package is
// refused as one that cannot be opened, and the card is not touched.
TEST_F(Install, OverlappingRecordsBombIsRefused) {
  const std::string zeros(16 << 20, '\0');
  std::vector<ziptest::TestEntry> bomb = {Entry("bomb100.bin", zeros, 8)};
  for (int i = 1; i < 64; ++i) {
    // The record of the first entry, under another name.
    ziptest::TestEntry entry = Entry("bomb" + std::to_string(100 + i) + ".bin", "", 8);
    entry.sharesDataOf = 0;
    entry.crc32 = ziptest::Crc32(zeros);
    entry.compressedSize = static_cast<std::uint32_t>(ziptest::RawDeflate(zeros).size());
    entry.uncompressedSize = static_cast<std::uint32_t>(zeros.size());
    bomb.push_back(entry);
  }
  const std::u16string package = Package(bomb);
  EXPECT_LT(fs::file_size(packages_ / "zulp.zip"), 40000u);
  EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
  EXPECT_TRUE(bar_.Messages().empty());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, u"The package cannot be opened.");
  EXPECT_TRUE(CardTree().empty());
}

TEST_F(Install, PackageThatCannotBeOpened) {
  const std::u16string missing = platform::Utf8ToUtf16((packages_ / "absent.zip").string());
  const std::u16string notZip = WritePackage("<html>this is no archive</html>");
  for (const std::u16string& package : {missing, notZip}) {
    boxes_.clear();
    EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
    EXPECT_TRUE(bar_.Messages().empty());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_THAT(boxes_[0],
                FieldsAre(&sheet_, u"The package cannot be opened.", u"Card upgrade", MB_OK));
  }
  EXPECT_TRUE(CardTree().empty());
}

// The package's manifest says the card is upgraded; it goes onto the card only after everything
// else, so an installation that fails part-way leaves the old manifest and can be run again.
TEST_F(Install, ManifestIsWrittenLast) {
  card_.Write("zulp.xml", "<VERSION>1.0</VERSION>");
  const std::u16string package = Package({Entry("zulp.xml", "<VERSION>2.0</VERSION>"),
                                          Entry("sub/zulp.xml", "not the manifest"),
                                          Entry("a.txt", "a"), DamagedEntry("b.txt")});
  EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
  EXPECT_EQ(card_.Read("zulp.xml"), "<VERSION>1.0</VERSION>");
  EXPECT_EQ(card_.Read("sub/zulp.xml"), "not the manifest");
  EXPECT_EQ(card_.Read("a.txt"), "a");
  EXPECT_THAT(BarMessages(),
              ElementsAre(SetPos(0), SetRange(4), kSetStep1, kStepIt, kStepIt, SetPos(4)));
}

TEST_F(Install, DeferredManifestStillCountsOneStep) {
  const std::u16string package = Package(
      {Entry("ZULP.XML", "<VERSION>2.0</VERSION>"), Entry("a.txt", "a"), Entry("b.txt", "b")});
  ASSERT_TRUE(InstallPackage(package, u"E:", bar_));
  EXPECT_THAT(BarMessages(),
              ElementsAre(SetPos(0), SetRange(3), kSetStep1, kStepIt, kStepIt, kStepIt, SetPos(3)));
  EXPECT_EQ(card_.Read("ZULP.XML"), "<VERSION>2.0</VERSION>");
  EXPECT_TRUE(boxes_.empty());
}

// FAT drops a trailing dot, so "zulp.xml." is the manifest to the card: it waits for everything
// else like the manifest, and is then refused, as every name the card would change is.
TEST_F(Install, ManifestNameTheCardWouldChangeIsRefusedLast) {
  card_.Write("zulp.xml", "<VERSION>1.0</VERSION>");
  const std::u16string package = Package(
      {Entry("zulp.xml.", "<VERSION>2.0</VERSION>"), Entry("a.txt", "a"), Entry("b.txt", "b")});
  EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
  EXPECT_EQ(card_.Read("zulp.xml"), "<VERSION>1.0</VERSION>");
  EXPECT_THAT(CardTree(), ElementsAre("a.txt", "b.txt", "zulp.xml"));
  EXPECT_THAT(BarMessages(),
              ElementsAre(SetPos(0), SetRange(3), kSetStep1, kStepIt, kStepIt, SetPos(3)));
  ASSERT_EQ(boxes_.size(), 1u);
}

TEST_F(Install, FailingManifestFailsTheInstallation) {
  const std::u16string package = Package({DamagedEntry("zulp.xml"), Entry("a.txt", "a")});
  EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
  EXPECT_EQ(card_.Read("a.txt"), "a");
  EXPECT_THAT(BarMessages(), ElementsAre(SetPos(0), SetRange(2), kSetStep1, kStepIt, SetPos(2)));
  ASSERT_EQ(boxes_.size(), 1u);
}

// The older layout goes after every other entry and before the manifest, so the manifest is the
// last change to the card: once it says the card is upgraded, nothing is left to do. A failure
// before the manifest keeps the older layout only when an entry before it failed.
struct LegacyOrderCase {
  const char* name;
  bool damagedLoader;     // the loader entry fails
  bool folderAtManifest;  // a folder with the user's file in it holds the manifest's name
  bool installed;
  bool legacyLeft;
};

class LegacyBeforeManifest : public Install, public testing::WithParamInterface<LegacyOrderCase> {};

TEST_P(LegacyBeforeManifest, OnlyTheManifestComesAfterTheOlderLayoutIsGone) {
  const LegacyOrderCase& c = GetParam();
  card_.Write("korvane.dol", "old loader");
  card_.Write("private/wii/title/rupe/content.bin", "channel");
  if (c.folderAtManifest) card_.Write("zulp.xml/keep.txt", "the user's");
  const std::u16string package =
      Package({Entry("zulp.xml", "<VERSION>2.0</VERSION>"),
               c.damagedLoader ? DamagedEntry("zulp.dol") : Entry("zulp.dol", "new loader")});
  EXPECT_EQ(InstallPackage(package, u"E:", bar_), c.installed);
  EXPECT_EQ(boxes_.size(), c.installed ? 0u : 1u);
  EXPECT_EQ(card_.Exists("korvane.dol"), c.legacyLeft);
  EXPECT_EQ(card_.Exists("private/wii/title/rupe"), c.legacyLeft);
  EXPECT_TRUE(fs::is_directory(card_.root() / "private/wii/title"));
  if (c.installed) {
    EXPECT_EQ(card_.Read("zulp.xml"), "<VERSION>2.0</VERSION>");
  } else {
    EXPECT_EQ(fs::is_directory(card_.root() / "zulp.xml"), c.folderAtManifest);
    EXPECT_EQ(card_.Exists("zulp.xml"), c.folderAtManifest);
  }
  EXPECT_EQ(card_.Exists("zulp.dol"), !c.damagedLoader);
}

INSTANTIATE_TEST_SUITE_P(Cases, LegacyBeforeManifest,
                         testing::Values(LegacyOrderCase{"Installed", false, false, true, false},
                                         LegacyOrderCase{"ManifestFails", false, true, false,
                                                         false},
                                         LegacyOrderCase{"LoaderFails", true, false, false, true}),
                         [](const testing::TestParamInfo<LegacyOrderCase>& info) {
                           return std::string(info.param.name);
                         });

// The card found on the drive page, then taken out or swapped for another medium mounted at the
// same place (as desktop automounters do for media with the same label) before the installation.
// The drive stands for the volume that was found: nothing may be written anywhere else.
struct CardChange {
  const char* name;
  bool leaveFolder;  // the bare mount point stays behind as a folder of the host's disk
  bool swapIn;       // another medium is mounted there
};

// A card in a USB card reader (sdb1, mounted at kMount) beside an empty second reader (sdc).
class FakeCardReader : public Install {
 protected:
  FakeCardReader() {
    tree_.SataDisk("sda", 8, 0).Partition("sda", "sda2", 8, 2).Mount("8:2", "/", "", "ext4");
    tree_.UsbCardReader("sdb", 8, 16).Partition("sdb", "sdb1", 8, 17).Mount("8:17", kMount);
    tree_.UsbCardReader("sdc", 8, 32).Partition("sdc", "sdc1", 8, 33);
    tree_.CardLayout(kMount, {"private/", "zulp.dol"});
    platform::SetSystemRoot(tree_.Root());
  }
  ~FakeCardReader() override {
    platform::SetAfterVolumeCheckForTesting({});
    platform::SetSystemRoot("/");
    platform::DriveTable::Instance().Clear();
  }
  // Everything below a folder of the tree, sorted, folders with a trailing '/'.
  std::vector<std::string> Tree(const std::string& folder) const {
    std::vector<std::string> tree;
    const fs::path root = tree_.Path(folder);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      tree.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(tree.begin(), tree.end());
    return tree;
  }

  static constexpr const char* kMount = "/media/u/CARD";
  FakeSystemTree tree_;
};

// The card is changed only through its hold: the services that take a path read and ask on the
// card's drive, but make and open nothing there for changing, with the cause said.
TEST_F(FakeCardReader, PathsOnTheCardsDriveAreReadNeverChanged) {
  struct List : DriveList {
    void AddString(std::u16string_view text) override { drives.emplace_back(text); }
    std::vector<std::u16string> drives;
  } list;
  ASSERT_TRUE(FindCardDrives(list));
  ASSERT_THAT(list.drives, ElementsAre(u"D:"));
  EXPECT_TRUE(platform::PathExists(u"D:\\zulp.dol"));
  EXPECT_TRUE(platform::File::OpenRegular(u"D:\\zulp.dol", platform::ShareMode::Read).IsOpen());
  platform::SystemError cause;
  EXPECT_FALSE(platform::CreateDirectory(u"D:\\made", &cause));
  EXPECT_EQ(cause.text, "drive D: holds removable media, changed only through the card held");
  cause = {};
  EXPECT_FALSE(platform::Folder::Open(u"D:\\private", &cause).IsOpen());
  EXPECT_EQ(cause.text, "drive D: holds removable media, changed only through the card held");
  EXPECT_FALSE(fs::exists(tree_.Path(kMount) / "made"));
  // Through the hold the same card is changed.
  const platform::HeldVolume card = platform::HeldVolume::Hold(u"D:");
  ASSERT_TRUE(card.IsHeld());
  EXPECT_TRUE(card.Root().MakeChild(u"made").IsOpen());
  EXPECT_TRUE(fs::is_directory(tree_.Path(kMount) / "made"));
}

class CardChangedAfterDetection : public FakeCardReader,
                                  public testing::WithParamInterface<CardChange> {};

TEST_P(CardChangedAfterDetection, NothingIsWrittenElsewhere) {
  struct List : DriveList {
    void AddString(std::u16string_view text) override { drives.emplace_back(text); }
    std::vector<std::u16string> drives;
  } list;
  ASSERT_TRUE(FindCardDrives(list));
  ASSERT_THAT(list.drives, ElementsAre(u"D:"));

  // The card goes: its files go with it (kept aside here to show that they are not touched).
  fs::rename(tree_.Path(kMount), tree_.Path("/gone"));
  tree_.Unmount(kMount);
  if (GetParam().swapIn) {
    tree_.Mount("8:33", kMount);
    tree_.CardLayout(kMount, {"private/", "zulp.dol"});
    std::ofstream(tree_.Path(kMount) / "zulp.xml") << "<VERSION>9</VERSION>";
  } else if (GetParam().leaveFolder) {
    fs::create_directories(tree_.Path(kMount));
  }
  const std::vector<std::string> before =
      fs::exists(tree_.Path(kMount)) ? Tree(kMount) : std::vector<std::string>{};

  // The version check does not read the other medium's manifest.
  EXPECT_FALSE(IsLatestVersion(u"D:"));
  EXPECT_FALSE(InstallPackage(Package({Entry("zulp.dol", "new loader"), Folder("private/x/"),
                                       Entry("zulp.xml", "<VERSION>2.0</VERSION>")}),
                              u"D:", bar_));
  EXPECT_THAT(BarMessages(), ElementsAre(SetPos(0), SetRange(3), kSetStep1, SetPos(3)));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, u"An entry cannot be installed.");
  EXPECT_EQ(fs::exists(tree_.Path(kMount)), GetParam().leaveFolder || GetParam().swapIn);
  if (fs::exists(tree_.Path(kMount))) {
    EXPECT_EQ(Tree(kMount), before);
  }
  EXPECT_THAT(Tree("/gone"), ElementsAre("private/", "zulp.dol"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CardChangedAfterDetection,
                         testing::Values(CardChange{"MountPointRemoved", false, false},
                                         CardChange{"MountPointLeftAsFolder", true, false},
                                         CardChange{"OtherMediumMountedThere", false, true}),
                         [](const testing::TestParamInfo<CardChange>& info) {
                           return std::string(info.param.name);
                         });

// The card changes under the drive while the run holds it. Another card in the same reader shows
// the same device and the same root inode (a FAT root is always inode 1) but a new mount; here
// the same folder is mounted anew. A seam changes the mount right after the check that passes.
struct MountChange {
  const char* name;
  bool duringInstallation;  // right after the check before the first write, else before the run
  enum { Remount, BareFolder, OtherVolume } change;
};

class CardMountChanged : public FakeCardReader, public testing::WithParamInterface<MountChange> {
 protected:
  void ChangeMount() {
    if (GetParam().change == MountChange::Remount) {
      tree_.Unmount(kMount);
      tree_.Mount("8:17", kMount);
      return;
    }
    fs::rename(tree_.Path(kMount), tree_.Path("/held"));
    tree_.Unmount(kMount);
    if (GetParam().change == MountChange::OtherVolume) {
      tree_.Mount("8:33", kMount);
      tree_.CardLayout(kMount, {"private/", "zulp.dol"});
    } else {
      fs::create_directories(tree_.Path(kMount));
    }
  }
};

TEST_P(CardMountChanged, TheManifestNeverReachesACardAndNothingReachesAnotherFolder) {
  struct List : DriveList {
    void AddString(std::u16string_view text) override { drives.emplace_back(text); }
    std::vector<std::u16string> drives;
  } list;
  ASSERT_TRUE(FindCardDrives(list));
  ASSERT_THAT(list.drives, ElementsAre(u"D:"));
  bool changed = false;
  std::vector<std::string> before;  // at the mount point, right after the change
  if (GetParam().duringInstallation) {
    platform::SetAfterVolumeCheckForTesting([&] {
      if (std::exchange(changed, true)) return;
      ChangeMount();
      before = Tree(kMount);
    });
  } else {
    ChangeMount();
    before = Tree(kMount);
  }

  EXPECT_FALSE(InstallPackage(Package({Entry("zulp.dol", "new loader"), Folder("private/x/"),
                                       Entry("private/zulp/readme.txt", "read me"),
                                       Entry("zulp.xml", "<VERSION>2.0</VERSION>")}),
                              u"D:", bar_));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, u"An entry cannot be installed.");
  EXPECT_EQ(changed, GetParam().duringInstallation);
  // Whatever is at the mount point now was not written to.
  if (GetParam().change != MountChange::Remount) {
    EXPECT_EQ(Tree(kMount), before);
  }
  // The card held got what was written after the check, but never its manifest.
  const std::string held = GetParam().change == MountChange::Remount ? kMount : "/held";
  EXPECT_FALSE(fs::exists(tree_.Path(held) / "zulp.xml"));
  if (GetParam().duringInstallation) {
    EXPECT_TRUE(fs::exists(tree_.Path(held) / "private/zulp/readme.txt"));
  } else {
    EXPECT_THAT(Tree(held), ElementsAre("private/", "zulp.dol"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardMountChanged,
    testing::Values(MountChange{"SameDeviceRemountedBeforeTheRun", false, MountChange::Remount},
                    MountChange{"SameDeviceRemountedDuringTheRun", true, MountChange::Remount},
                    MountChange{"BareFolderRightAfterTheCheck", true, MountChange::BareFolder},
                    MountChange{"OtherVolumeRightAfterTheCheck", true, MountChange::OtherVolume}),
    [](const testing::TestParamInfo<MountChange>& info) { return std::string(info.param.name); });

// The card's files are read back from the card after the last write and before the manifest.
// A card that gives back other data than it was given (a byte flipped, a read that fails, a file
// changed behind the program's back after its write) fails the installation before the manifest:
// the old manifest stays, and the log names the file and the first byte that differs.
struct LyingCard {
  const char* name;
  enum { FlippedByte, FailedRead, SecondWriter } lie;
  const char* file;      // the file the card lies about (its own name, as the reads see it)
  std::uint64_t offset;  // the byte that the lie changes
  const char* logged;    // what the log line says of it
  bool manifestGone;     // the lie is in the manifest: it is written, then removed again
};

class CardThatLies : public Install, public testing::WithParamInterface<LyingCard> {
 protected:
  ~CardThatLies() override { platform::SetCardReadFilterForTesting({}); }
};

TEST_P(CardThatLies, FailsBeforeTheManifestAndNamesTheFileAndTheByte) {
  const LyingCard& c = GetParam();
  card_.Write("zulp.xml", "<VERSION>1.0</VERSION>");
  const std::u16string package =
      Package({Entry("zulp.dol", "loader", 8), Entry("x/y.bin", std::string(70000, 'y'), 8),
               Entry("a.txt", "abc"), Entry("zulp.xml", "<VERSION>2.0</VERSION>")});
  const std::u16string lied = platform::Utf8ToUtf16(c.file);
  std::vector<int> positions;  // the bar's position at each read of the card
  bool written = false;
  platform::SetCardReadFilterForTesting([&](std::u16string_view name, std::uint64_t offset,
                                            std::span<std::uint8_t> bytes) {
    positions.push_back(bar_.Position());
    if (c.lie == LyingCard::SecondWriter) {
      // Another writer changes the file on the card, after the installation wrote it.
      if (!std::exchange(written, true)) {
        std::fstream out(card_.root() / c.file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(c.offset));
        out.put('#');
      }
      return true;
    }
    if (name != lied || c.offset < offset || c.offset >= offset + bytes.size()) return true;
    if (c.lie == LyingCard::FailedRead) return false;
    bytes[c.offset - offset] ^= 0x01;
    return true;
  });
  testing::internal::CaptureStderr();
  const bool installed = InstallPackage(package, u"E:", bar_);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(installed);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, u"An entry cannot be installed.");
  EXPECT_THAT(log, HasSubstr(std::string("the card returned other data than it was given: E:\\") +
                             c.logged + "; the card may be failing or counterfeit\n"));
  if (c.manifestGone) {
    EXPECT_FALSE(card_.Exists("zulp.xml"));
  } else {
    EXPECT_EQ(card_.Read("zulp.xml"), "<VERSION>1.0</VERSION>");
  }
  // The bar stands one short of full while the card is read back, and is full at the end.
  EXPECT_THAT(positions, Each(3));
  EXPECT_THAT(BarMessages(),
              ElementsAre(SetPos(0), SetRange(4), kSetStep1, kStepIt, kStepIt, kStepIt, SetPos(4)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardThatLies,
    testing::Values(LyingCard{"FlippedByte", LyingCard::FlippedByte, "y.bin", 65537,
                              "x/y.bin differs from byte 65537 on", false},
                    LyingCard{"FailedRead", LyingCard::FailedRead, "zulp.dol", 0,
                              "zulp.dol cannot be read back: Input/output error", false},
                    LyingCard{"SecondWriter", LyingCard::SecondWriter, "a.txt", 1,
                              "a.txt differs from byte 1 on", false},
                    LyingCard{"FlippedByteOfTheManifest", LyingCard::FlippedByte, "zulp.xml", 9,
                              "zulp.xml differs from byte 9 on", true}),
    [](const testing::TestParamInfo<LyingCard>& info) { return std::string(info.param.name); });

// Without a manifest in the package, the last entry's step waits for the read-back.
TEST_F(Install, LastEntrysStepFallsAfterTheReadBack) {
  std::vector<int> positions;
  platform::SetCardReadFilterForTesting(
      [&](std::u16string_view, std::uint64_t, std::span<std::uint8_t>) {
        positions.push_back(bar_.Position());
        return true;
      });
  const bool installed = InstallPackage(
      Package({Entry("a.txt", "a"), Entry("b.txt", "b"), Entry("c.txt", "c")}), u"E:", bar_);
  platform::SetCardReadFilterForTesting({});
  EXPECT_TRUE(installed);
  EXPECT_THAT(positions, ElementsAre(2, 2, 2));
  EXPECT_THAT(BarMessages(),
              ElementsAre(SetPos(0), SetRange(3), kSetStep1, kStepIt, kStepIt, kStepIt, SetPos(3)));
}

// What the card holds of a file besides its bytes, as the system keeps it.
struct FileState {
  ino_t inode;
  std::int64_t mtime;  // ns
  std::int64_t ctime;  // ns
  bool readOnly;
};

FileState StateOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec, (st.st_mode & 0222) == 0};
}

// Over a card that holds the package already (an earlier run cut short before its manifest), only
// what differs is written: a file with the entry's bytes keeps its inode and is not written, only
// its write time and read-only attribute are set where they differ; a file with other bytes is
// replaced. Over a card that needs nothing but the manifest, each file is read once, and no more.
struct RerunCase {
  const char* name;
  enum { Nothing, OlderTime, LostReadOnly, OtherBytes, OtherLength } change;
  const char* file;  // the file changed on the card before the rerun
  bool replaced;     // the rerun writes it anew (a new inode)
  int readsOfEach;   // how often each of the other files is read
};

class Rerun : public Install, public testing::WithParamInterface<RerunCase> {};

TEST_P(Rerun, WritesOnlyWhatDiffers) {
  const RerunCase& c = GetParam();
  ziptest::TestEntry settings = Entry("private/settings.ini", "channel=zulp\n");
  settings.externalAttributes = 0100444u << 16;
  const std::vector<ziptest::TestEntry> entries = {Entry("zulp.dol", std::string(300000, 'L'), 8),
                                                   settings, Entry("a.txt", "abc"),
                                                   Entry("zulp.xml", "<VERSION>2.0</VERSION>")};
  ASSERT_TRUE(InstallPackage(Package(entries), u"E:", bar_));
  const fs::path changed = card_.root() / c.file;
  switch (c.change) {
    case RerunCase::Nothing:
      break;
    case RerunCase::OlderTime:
      fs::last_write_time(changed, fs::last_write_time(changed) - std::chrono::hours(48));
      break;
    case RerunCase::LostReadOnly:
      fs::permissions(changed, fs::perms::owner_write, fs::perm_options::add);
      break;
    case RerunCase::OtherBytes: {
      std::fstream out(changed, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(200000);
      out.put('x');
      break;
    }
    case RerunCase::OtherLength:
      card_.Write(c.file, "abcd");
      break;
  }
  card_.Write("zulp.xml", "<VERSION>1.0</VERSION>");
  const std::vector<std::string> files = {"zulp.dol", "private/settings.ini", "a.txt"};
  std::vector<FileState> before;
  for (const std::string& file : files) before.push_back(StateOf(card_.root() / file));
  std::map<std::u16string, int> reads;  // reads of each file from its start
  platform::SetCardReadFilterForTesting(
      [&](std::u16string_view name, std::uint64_t offset, std::span<std::uint8_t>) {
        if (offset == 0) ++reads[std::u16string(name)];
        return true;
      });
  const bool installed = InstallPackage(Package(entries), u"E:", bar_);
  platform::SetCardReadFilterForTesting({});
  ASSERT_TRUE(installed);

  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileState after = StateOf(card_.root() / files[i]);
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(card_.Read(files[i]), entries[i].data);
    EXPECT_EQ(after.readOnly, files[i] == "private/settings.ini");
    if (files[i] != c.file) {
      EXPECT_EQ(after.inode, before[i].inode);
      EXPECT_EQ(after.ctime, before[i].ctime);
      EXPECT_EQ(after.mtime, before[i].mtime);
      EXPECT_EQ(reads[platform::Utf8ToUtf16(fs::path(files[i]).filename().string())],
                c.readsOfEach);
    } else {
      EXPECT_EQ(after.inode != before[i].inode, c.replaced);
      // The entry's write time, as the other files have it.
      EXPECT_EQ(after.mtime, StateOf(card_.root() / (i == 0 ? files[2] : files[0])).mtime);
    }
  }
  EXPECT_EQ(card_.Read("zulp.xml"), "<VERSION>2.0</VERSION>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rerun,
    testing::Values(RerunCase{"NothingButTheManifest", RerunCase::Nothing, "", false, 1},
                    RerunCase{"OlderWriteTime", RerunCase::OlderTime, "a.txt", false, 2},
                    RerunCase{"ReadOnlyLost", RerunCase::LostReadOnly, "private/settings.ini",
                              false, 2},
                    RerunCase{"OtherBytes", RerunCase::OtherBytes, "zulp.dol", true, 2},
                    RerunCase{"OtherLength", RerunCase::OtherLength, "a.txt", true, 2}),
    [](const testing::TestParamInfo<RerunCase>& info) { return std::string(info.param.name); });
// Another folder mounted inside the card (a bind mount, as a desktop or a user could make one):
// nothing of the run reaches beyond it. Each case runs in a child process with a mount namespace
// of its own; root only. `other` holds files that must stay as they are.
struct MountInsideCase {
  const char* name;
  const char* mountedAt;  // below the card root
  std::vector<std::string> otherFiles;
  bool install;  // the installation of `package`, else the removal of the older layout
  std::vector<ziptest::TestEntry> package;
  const char* logged;  // what the log says of it
};

class MountInsideTheCard : public Install, public testing::WithParamInterface<MountInsideCase> {
 protected:
  // Runs `action` in a child with `other` bound at `mountedAt` on the card; answers what the
  // child wrote to stderr and its exit status, or nothing when no mount namespace could be had.
  std::optional<std::pair<std::string, int>> WithMountInside(const fs::path& other,
                                                             const std::string& mountedAt,
                                                             const std::function<int()>& action) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      const fs::path at = card_.root() / mountedAt;
      fs::create_directories(at);
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(other.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        _exit(77);
      }
      // The drive stands for the card's mount in this namespace.
      platform::DriveTable::Instance().Set(
          platform::DriveEntry{'E', card_.root().string(), "", "", "", 0});
      dup2(pipeFds[1], STDERR_FILENO);
      _exit(action());
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
    return std::pair{output, WEXITSTATUS(status)};
  }
};

TEST_P(MountInsideTheCard, NothingBeyondItIsReadWrittenOrRemoved) {
  const MountInsideCase& c = GetParam();
  char pattern[] = "/tmp/pelmo-other-XXXXXX";
  const fs::path other = mkdtemp(pattern);
  for (const std::string& file : c.otherFiles) {
    fs::create_directories((other / file).parent_path());
    std::ofstream(other / file) << "not the card's " << file;
  }
  card_.Write("korvane.dol", "old loader");
  card_.Write("zulp.dol", "loader");
  const std::u16string package = Package(c.package);
  const auto outcome = WithMountInside(other, c.mountedAt, [&] {
    if (!c.install) {
      RemoveLegacyFiles(u"E:");
      return 0;
    }
    return InstallPackage(package, u"E:", bar_) ? 0 : 1;
  });
  if (!outcome) {
    fs::remove_all(other);
    GTEST_SKIP() << "no mount namespace for a bind mount (needs root and unshare)";
  }
  EXPECT_EQ(outcome->second, c.install ? 1 : 0) << outcome->first;
  EXPECT_THAT(outcome->first, testing::HasSubstr(c.logged));
  for (const std::string& file : c.otherFiles) {
    std::ifstream in(other / file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the card's " + file)
        << file;
  }
  // Nothing else came to be there either.
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(other))
    count += entry.is_regular_file();
  EXPECT_EQ(count, c.otherFiles.size());
  if (!c.install) {
    EXPECT_FALSE(card_.Exists("korvane.dol"));  // what lies on the card itself still goes
  }
  fs::remove_all(other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MountInsideTheCard,
    testing::Values(
        MountInsideCase{
            "PackageFolder",
            "private/zulp",
            {"settings.ini"},
            true,
            {Entry("zulp.dol", "new loader"), Entry("private/zulp/settings.ini", "the package's"),
             Entry("zulp.xml", "<VERSION>2.0</VERSION>")},
            "installing private/zulp/settings.ini onto E:\\: CannotOpen: another "
            "volume is mounted there, beyond the card"},
        MountInsideCase{"LegacyChannelFolder",
                        "private/wii",
                        {"title/rupe/content.bin"},
                        false,
                        {},
                        "removing the older layout: E:\\private\\wii: another volume is "
                        "mounted there, beyond the card"}),
    [](const testing::TestParamInfo<MountInsideCase>& info) {
      return std::string(info.param.name);
    });

class LegacyFiles : public testing::Test {
 protected:
  CardFolder card_;
};

TEST_F(LegacyFiles, RemovesLoaderChannelFileAndItsFolder) {
  card_.Write("korvane.dol", "old loader");
  card_.Write("private/wii/title/rupe/content.bin", "channel");
  card_.Write("zulp.dol", "loader");
  RemoveLegacyFiles(u"E:");
  EXPECT_FALSE(card_.Exists("korvane.dol"));
  EXPECT_FALSE(card_.Exists("private/wii/title/rupe"));
  EXPECT_TRUE(fs::is_directory(card_.root() / "private/wii/title"));
  EXPECT_TRUE(card_.Exists("zulp.dol"));
}

// A link on the card where a folder of the old layout belongs is not followed off the card.
TEST_F(LegacyFiles, LinksOnTheWayAreNotFollowed) {
  char pattern[] = "/tmp/pelmo-outside-XXXXXX";
  const fs::path outside = mkdtemp(pattern);
  fs::create_directories(outside / "wii/title/rupe");
  std::ofstream(outside / "wii/title/rupe/content.bin") << "not the card's";
  fs::create_directory_symlink(outside, card_.root() / "private");
  fs::create_symlink(outside / "wii/title/rupe/content.bin", card_.root() / "korvane.dol");
  RemoveLegacyFiles(u"E:");
  EXPECT_FALSE(fs::exists(fs::symlink_status(card_.root() / "korvane.dol")));
  EXPECT_TRUE(fs::is_symlink(card_.root() / "private"));
  EXPECT_TRUE(fs::exists(outside / "wii/title/rupe/content.bin"));
  fs::remove_all(outside);
}

TEST_F(LegacyFiles, CardWithoutThemIsLeftAlone) {
  card_.Write("zulp.dol", "loader");
  card_.Write("private/wii/other.bin", "x");
  RemoveLegacyFiles(u"E:");
  EXPECT_TRUE(card_.Exists("zulp.dol"));
  EXPECT_TRUE(card_.Exists("private/wii/other.bin"));
}

TEST_F(LegacyFiles, ChannelFolderWithAnotherFileStays) {
  card_.Write("private/wii/title/rupe/content.bin", "channel");
  card_.Write("private/wii/title/rupe/save.bin", "keep");
  RemoveLegacyFiles(u"E:");
  EXPECT_FALSE(card_.Exists("private/wii/title/rupe/content.bin"));
  EXPECT_EQ(card_.Read("private/wii/title/rupe/save.bin"), "keep");
}

}  // namespace
