// The label sets as resources of the executable (FindResourceW) and the choice by the system's
// language. ctest runs this twice, with wine started in a Japanese and in an English locale;
// PELMO_EXPECT_LANGUAGE names the set that the run must load.
#include "labels/labels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/locale.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

TEST(Win32LabelResources, BothSetsAreResourcesWithAByteOrderMark) {
  for (const int id : {kLabelsEnglish, kLabelsJapanese}) {
    const auto data = platform::FindResourceData(u"LABELS", id);
    ASSERT_GE(data.size(), 2u) << id;
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xFE);
    const LabelTable table = ParseLabels(data);
    EXPECT_EQ(table.size(), 28u) << id;
    EXPECT_TRUE(table.count(u"[TITLE]")) << id;
  }
  EXPECT_TRUE(platform::FindResourceData(u"LABELS", 999).empty());
  EXPECT_TRUE(platform::FindResourceData(u"OTHER", kLabelsEnglish).empty());
}

TEST(Win32LoadLabels, TheSetOfTheSystemsLanguage) {
  const char* expected = std::getenv("PELMO_EXPECT_LANGUAGE");
  if (expected == nullptr) GTEST_SKIP() << "run by ctest with PELMO_EXPECT_LANGUAGE";
  const bool japanese = std::string(expected) == "ja";
  EXPECT_EQ(platform::GetUserDefaultLangID() == platform::kLangJapanese, japanese);
  LoadLabels();
  EXPECT_EQ(platform::Utf16ToUtf8(GetLabel(u"[TITLE]")),
            japanese ? "Orvend コルヴァーン(Wii用)アップグレーダー" : "Hexley Wii Upgrade Utility");
  EXPECT_EQ(
      platform::Utf16ToUtf8(GetLabel(u"[DRIVE_SEL_ERR]")),
      japanese ? "コルヴァーンが接続されていません。" : "Hexley Wii SD Card could not be found.");
}

}  // namespace
