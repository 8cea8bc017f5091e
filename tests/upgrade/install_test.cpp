#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card_folder.h"
#include "framework/core/message_box.h"
#include "framework/core/messages.h"
#include "framework/core/recording_wnd.h"
#include "framework/core/thread.h"
#include "labels/labels.h"
#include "platform/text.h"
#include "tests/zip/zip_writer.h"
#include "upgrade/package_install.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::FieldsAre;
using testing_support::CardFolder;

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

ziptest::TestEntry Entry(const std::string& name, const std::string& data,
                         std::uint16_t method = 0) {
  ziptest::TestEntry entry;
  entry.name = name;
  entry.data = data;
  entry.method = method;
  return entry;
}

ziptest::TestEntry Folder(const std::string& name) {
  ziptest::TestEntry entry = Entry(name, "");
  entry.externalAttributes = (040755u << 16) | 0x10;
  return entry;
}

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

TEST_F(Install, ReadOnlyFileOnTheCardFailsItsEntry) {
  card_.Write("b.txt", "old");
  fs::permissions(card_.root() / "b.txt", fs::perms::owner_read | fs::perms::group_read);
  const std::u16string package =
      Package({Entry("a.txt", "a"), Entry("b.txt", "new b"), Entry("c.txt", "c")});
  EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
  EXPECT_EQ(card_.Read("a.txt"), "a");
  EXPECT_EQ(card_.Read("b.txt"), "old");
  EXPECT_FALSE(card_.Exists("c.txt"));
  EXPECT_EQ(bar_.Position(), 3);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, u"An entry cannot be installed.");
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

TEST_F(Install, FailingManifestFailsTheInstallation) {
  const std::u16string package = Package({DamagedEntry("zulp.xml"), Entry("a.txt", "a")});
  EXPECT_FALSE(InstallPackage(package, u"E:", bar_));
  EXPECT_EQ(card_.Read("a.txt"), "a");
  EXPECT_THAT(BarMessages(), ElementsAre(SetPos(0), SetRange(2), kSetStep1, kStepIt, SetPos(2)));
  ASSERT_EQ(boxes_.size(), 1u);
}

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
