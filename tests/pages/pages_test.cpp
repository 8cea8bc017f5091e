// The pages on their own, in a plain wizard sheet: what they take from the labels when they are
// made, the drive selection before any activation, and where the run keeps its package.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include "framework/core/messages.h"
#include "labels/labels.h"
#include "pages/downloading_page.h"
#include "pages/drive_selection_page.h"
#include "pages/finish_page.h"
#include "pages/instruction_page.h"
#include "pages/upgrade_job.h"
#include "platform/drive_table.h"
#include "platform/locale.h"

namespace {

namespace fs = std::filesystem;

struct LanguageCase {
  const char* locale;
  std::uint16_t languageId;
};

class PageHeaders : public ::testing::TestWithParam<LanguageCase> {
 protected:
  void SetUp() override {
    setenv("LC_ALL", GetParam().locale, 1);
    LoadLabels();
  }
  void TearDown() override { unsetenv("LC_ALL"); }
};

// Each page shows its title in the header band alone, in the language chosen at start-up.
TEST_P(PageHeaders, TakeTheirTitleFromTheLabelsWithoutASubtitle) {
  ASSERT_EQ(platform::GetUserDefaultLangID(), GetParam().languageId);
  CInstructionPage instruction;
  CDriveSelectionPage driveSelection;
  CDownloadingPage downloading;
  CFinishPage finish;
  const struct {
    CPropertyPage* page;
    const char16_t* key;
  } pages[] = {{&instruction, u"[INSTRUCTION_TITLE]"},
               {&driveSelection, u"[DRIVE_SEL_TITLE]"},
               {&downloading, u"[DOWNLOAD_TITLE]"},
               {&finish, u"[FINISH_TITLE]"}};
  for (const auto& [page, key] : pages) {
    EXPECT_EQ(page->m_strHeaderTitle, GetLabel(key));
    EXPECT_EQ(page->m_strHeaderTitle.find(u"--Not found!!"), std::u16string::npos);
    EXPECT_EQ(page->m_psp.dwFlags & 0x3000u, 0x3000u);
    EXPECT_TRUE(page->m_strHeaderSubTitle.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PageHeaders,
                         ::testing::Values(LanguageCase{"en_US.UTF-8", 0x0409},
                                           LanguageCase{"ja_JP.UTF-8", 0x0411}));

TEST(DriveSelectionPage, WithNoEntrySelectedYieldsAnEmptyDriveName) {
  CDriveSelectionPage page;
  EXPECT_EQ(page.GetSelectedDrive(), u"");
}

TEST(FinishPage, StartsWithTheSuccessFlagSet) {
  CFinishPage page;
  EXPECT_TRUE(page.Success());
}

// The package lies in the folder Korvane below the user's private temporary folder.
TEST(UpgradeFiles, LieInKorvaneBelowTheUsersTemporaryFolder) {
  const fs::path temp =
      fs::temp_directory_path() / ("pelmo-pages-test-" + std::to_string(getpid()));
  fs::create_directories(temp);
  // TMPDIR is taken as it is only when it is the user's alone.
  fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
  setenv("TMPDIR", temp.c_str(), 1);
  const std::u16string folder = UpgradeTempFolder();
  EXPECT_EQ(folder.substr(folder.size() - 8), u"\\Korvane");
  EXPECT_EQ(UpgradePackagePath(), folder + u"\\zulp.zip");
  const auto mapped = platform::MapPath(UpgradePackagePath());
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(fs::path(*mapped).lexically_normal(),
            (temp / "Korvane" / "zulp.zip").lexically_normal());
  unsetenv("TMPDIR");
  fs::remove_all(temp);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
