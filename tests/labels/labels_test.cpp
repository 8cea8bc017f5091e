/*
 * Tests the label tables that give the program its displayed texts: parsing label file bytes,
 * lookup with a fallback, choice of language and the two label resources themselves. The helpers
 * turn UTF-8 text into label file bytes and read units back out. A parameterised table pins how
 * the parser treats brackets, tildes, whitespace and empty pieces. GetLabel works on one shared
 * table, installed either by ReplaceLabelTableForTesting or by LoadLabels from LC_ALL, so each
 * test installs its own before looking up. The resource test checks the byte-order mark, the entry
 * count and the separator layout of both files.
 */
#include "labels/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/locale.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

// Label file bytes from UTF-8 text: the byte-order mark, then UTF-16LE.
std::vector<std::uint8_t> LabelBytes(const std::string& utf8, bool withBom = true) {
  std::vector<std::uint8_t> bytes;
  // 0xFF 0xFE is the UTF-16LE byte-order mark; leaving it out lets a test see how its absence is
  // handled.
  if (withBom) bytes = {0xFF, 0xFE};
  for (const char16_t unit : platform::Utf8ToUtf16(utf8)) {
    // Low byte first, so u'[' (0x5B) is written as 5B 00.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// The units of label file data after the byte-order mark.
std::u16string Units(std::span<const std::uint8_t> data) {
  std::u16string text;
  // Starting at 2 skips the mark, and the i + 1 bound drops a lone last byte, so data of three
  // bytes or fewer gives an empty string.
  for (std::size_t i = 2; i + 1 < data.size(); i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return text;
}

LabelTable Parse(const std::string& utf8) {
  return ParseLabels(LabelBytes(utf8));
}

// Expected keys and texts are written as UTF-8 literals and converted to the UTF-16 that a table
// stores.
std::u16string U(const std::string& utf8) {
  return platform::Utf8ToUtf16(utf8);
}

// The name becomes the test's suffix through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct ParseCase {
  const char* name;
  std::string file;
  std::vector<std::pair<std::string, std::string>> expected;  // the whole table
};

class LabelParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(LabelParseTest, YieldsExactlyTheExpectedTable) {
  const ParseCase& c = GetParam();
  LabelTable expected;
  // The expected table is compared whole, so an extra entry from the parser fails the case as well
  // as a wrong one.
  for (const auto& [key, text] : c.expected) expected.emplace(U(key), U(text));
  EXPECT_EQ(Parse(c.file), expected);
}

// Together the cases fix the rules. A ~ ends a piece, and a piece not starting with [ is dropped.
// The key runs from [ to the first ]. Spaces, tabs, VT, FF and line breaks around key and text are
// trimmed while inner ones stay. Empty text is kept, the first definition of a key wins, and a [
// piece with no ] is stored under the empty key.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, LabelParseTest,
    testing::Values(
        ParseCase{"file_layout",
                  "[A]\r\nalpha~\r\n\r\n[B]\r\nbeta~",
                  {{"[A]", "alpha"}, {"[B]", "beta"}}},
        ParseCase{"text_on_key_line", "[A]alpha~[B] beta ~", {{"[A]", "alpha"}, {"[B]", "beta"}}},
        ParseCase{"blank_lines_and_spaces_trimmed",
                  "  \r\n [A] \r\n\r\n  alpha  \r\n\r\n~",
                  {{"[A]", "alpha"}}},
        ParseCase{"bracket_in_text_stays", "[A]x]y~", {{"[A]", "x]y"}}},
        ParseCase{"empty_text_kept_empty", "[A]~", {{"[A]", ""}}},
        ParseCase{"second_definition_ignored", "[A]first~[A]second~", {{"[A]", "first"}}},
        ParseCase{
            "tilde_ends_text_rest_dropped", "[A]one~two~[B]b~", {{"[A]", "one"}, {"[B]", "b"}}},
        ParseCase{
            "tilde_then_bracket_piece_kept", "[A]one~[X]two~", {{"[A]", "one"}, {"[X]", "two"}}},
        ParseCase{"whitespace_after_last_tilde", "[A]a~ \r\n \r\n", {{"[A]", "a"}}},
        ParseCase{"last_piece_without_tilde", "[A]a~[B]b", {{"[A]", "a"}, {"[B]", "b"}}},
        ParseCase{"empty_pieces_skipped", "~~[A]a~~~", {{"[A]", "a"}}},
        ParseCase{
            "no_closing_bracket_goes_to_empty_key", "[NOCLOSE text~", {{"", "[NOCLOSE text"}}},
        ParseCase{"inner_line_breaks_kept",
                  "[A]\r\n\r\nline1\r\n\r\nline3\r\n\r\n~",
                  {{"[A]", "line1\r\n\r\nline3"}}},
        ParseCase{"key_not_trimmed_inside", "[ A ]x~", {{"[ A ]", "x"}}},
        ParseCase{"tabs_vt_ff_are_space", "\t\v\f[A]\t\v\fa\t\v\f~", {{"[A]", "a"}}},
        ParseCase{"no_tilde_at_all", "[A]alpha", {{"[A]", "alpha"}}},
        ParseCase{"empty_file", "", {}}, ParseCase{"only_tildes", "~~~", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(LabelParse, DropsTheFirstUnitUnseen) {
  // Without a byte-order mark the first character is lost, as the reader never looks at it.
  const auto table = ParseLabels(LabelBytes("X[A]a~", /*withBom=*/false));
  // The two bytes of X fill the place of the mark, so the rest parses as usual.
  EXPECT_EQ(table, (LabelTable{{u"[A]", u"a"}}));
  const auto lost = ParseLabels(LabelBytes("[A]a~", /*withBom=*/false));
  EXPECT_EQ(lost, LabelTable{});  // "A]a" does not start with "["
}

TEST(LabelParse, OddLengthIgnoresTheTrailingByte) {
  auto bytes = LabelBytes("[A]a~");
  // 0x5B is the low byte of [, left alone without a partner byte.
  bytes.push_back(0x5B);
  EXPECT_EQ(ParseLabels(bytes), (LabelTable{{u"[A]", u"a"}}));
}

TEST(LabelParse, DegenerateInputsGiveEmptyTables) {
  // Under four bytes there is no unit after the mark, so each of these inputs yields an empty
  // table.
  EXPECT_TRUE(ParseLabels({}).empty());
  const std::uint8_t one[] = {0xFF};
  EXPECT_TRUE(ParseLabels(one).empty());
  const std::uint8_t bom[] = {0xFF, 0xFE};
  EXPECT_TRUE(ParseLabels(bom).empty());
}

TEST(GetLabel, FallbackForMissingEmptyAndInexactKeys) {
  // The replaced table is shared and stays in place for later lookups until something replaces it
  // again.
  ReplaceLabelTableForTesting(Parse("[TITLE]Title~[EMPTY]~"));
  EXPECT_EQ(GetLabel(u"[TITLE]"), u"Title");
  // An empty text counts as missing; the fallback is the key followed by --Not found!!.
  EXPECT_EQ(GetLabel(u"[EMPTY]"), u"[EMPTY]--Not found!!");
  EXPECT_EQ(GetLabel(u"[ABSENT]"), u"[ABSENT]--Not found!!");
  // Lookup is exact and case-sensitive, so a key without ] or in lower case falls back too.
  EXPECT_EQ(GetLabel(u"[TITLE"), u"[TITLE--Not found!!");
  EXPECT_EQ(GetLabel(u"[title]"), u"[title]--Not found!!");
}

TEST(GetLabel, ConcurrentLookupsNeverChangeTheTable) {
  ReplaceLabelTableForTesting(Parse("[A]alpha~[B]beta~"));
  std::vector<std::thread> threads;
  // Four threads each look up a present key and a missing key of their own, so the fallback path
  // runs concurrently with ordinary hits.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(GetLabel(u"[A]"), u"alpha");
        // u'0' + t gives [MISSING0] to [MISSING3], one key per thread.
        EXPECT_EQ(GetLabel(u"[MISSING" + std::u16string(1, u'0' + t) + u"]"),
                  u"[MISSING" + std::u16string(1, u'0' + t) + u"]--Not found!!");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // After the joins, a key the threads never looked up still reads back, so the table came through
  // intact.
  EXPECT_EQ(GetLabel(u"[B]"), u"beta");
}

TEST(LabelLanguage, ChoiceByLanguageIdentifier) {
  // Only 0x0411 selects the Japanese set; each other identifier tried, including 0 and 0xFFFF,
  // gives English.
  EXPECT_EQ(LabelResourceForLanguage(0x0411), kLabelsJapanese);
  for (const std::uint16_t id : {0x0409, 0x0407, 0x0804, 0x0000, 0x0011, 0xFFFF}) {
    EXPECT_EQ(LabelResourceForLanguage(id), kLabelsEnglish) << std::hex << id;
  }
}

// Every text of both label sets, as the program must show it.
const std::vector<std::pair<std::string, std::string>> kEnglish = {
    {"[TITLE]", "Hexley Wii Upgrade Utility"},
    {"[ABOUT_TITLE]", "About Hexley Wii Upgrade Utility"},
    {"[ABOUT_LBL]", "Hexley Wii Update Utility"},
    {"[OK]", "OK"},
    {"[INSTRUCTION_TITLE]",
     "This utility will update your Hexley Wii SD card with the latest version of Hexley Wii."},
    {"[INSTRUCTION1]", "Please insert your Hexley Wii SD Card into an SD card reader."},
    {"[INSTRUCTION2]", "Once inserted, continue by selecting NEXT."},
    {"[DRIVE_SEL_TITLE]", "Hexley Wii SD Card information:"},
    {"[DRIVE_SEL_LBL1]", "Your Hexley Wii SD card is inserted in Drive:"},
    {"[DRIVE_SEL_LBL2]", "To upgrade, continue by selecting NEXT."},
    {"[DRIVE_SEL_ERR]", "Hexley Wii SD Card could not be found."},
    {"[DOWNLOAD_TITLE]", "Hexley Wii version check in progress..."},
    {"[LATEST_VERSION]", "You already have the latest version of Hexley Wii installed."},
    {"[NO_DISPLAY]",
     "no display to show the wizard on: DISPLAY is not set, or the display cannot be opened."},
    {"[FORMAT_MSG_DL]", "Downloading Hexley Wii update."},
    {"[FORMAT_MSG_EXT]", "Performing Hexley Wii update."},
    {"[FORMAT_ERROR]", "Error occurred while upgrading the Hexley Wii SD Card."},
    {"[DOWNLOAD_MSG_DL]", "Downloading Hexley Wii update."},
    {"[EXTRACT_MSG]", "Performing Hexley Wii update."},
    {"[ERROR_DOWNLOAD]", "Error occurred while upgrading the Hexley Wii SD Card."},
    {"[ERROR_EXTRACT]",
     "Error occurred while extracting Hexley Wii update.\r\nRestarting Hexley Wii Update Utility "
     "may fix the problem."},
    {"[ERROR_EXTRACT_2]",
     "Error occurred while extracting Hexley Wii update.\r\nPlease ensure the Hexley Wii SD Card "
     "is inserted and restart the Hexley Wii Update Utility."},
    {"[FINISH_TITLE]", "Hexley Wii upgrade information:"},
    {"[FINISH_MSG]", "Your Hexley Wii SD Card has been successfully updated."},
    {"[FINISH_DISCONNECT]", "Eject Hexley Wii SD Card."},
    {"[FINISH_ERROR]", "Error occurred while upgrading Hexley Wii."},
    {"[ERROR_EJECT]", "Error occurred while ejecting the Hexley Wii SD Card."},
};

const std::vector<std::pair<std::string, std::string>> kJapanese = {
    {"[TITLE]", "Orvend コルヴァーン(Wii用)アップグレーダー"},
    {"[ABOUT_TITLE]", "About Korvane Wii Upgrader"},
    {"[ABOUT_LBL]", "Korvane Wii Upgrader utility"},
    {"[OK]", "OK"},
    {"[INSTRUCTION_TITLE]", "作業前に下記をお読みください。"},
    {"[INSTRUCTION1]",
     "本アプリケーションは、コルヴァーンを最新バージョンに更新するアップグレーダーです。"},
    {"[INSTRUCTION2]",
     "作業を行う際は、パソコンのSDカードリーダーにコルヴァーンを挿入してください。\r\n\r\n※コルヴァ"
     "ーンを挿入する際は、スイッチ（取扱説明書4ページ)"
     "を切り替えてください。スイッチ切り替え後のデータ破損などにつきましては保証外となりますので、"
     "十分に注意をした上で作業を行ってください。"},
    {"[DRIVE_SEL_TITLE]", "コルヴァーンステータス"},
    {"[DRIVE_SEL_LBL1]", "コルヴァーンを認識しました"},
    {"[DRIVE_SEL_LBL2]", "コルヴァーンが接続されているドライブを選択してください。"},
    {"[DRIVE_SEL_ERR]", "コルヴァーンが接続されていません。"},
    {"[DOWNLOAD_TITLE]", "コルヴァーンの書き込み処理を行います..."},
    {"[LATEST_VERSION]", "ご使用のコルヴァーン(Wii用)は最新バージョンです。"},
    {"[NO_DISPLAY]",
     "ウィザードを表示するディスプレイがありません。DISPLAY "
     "が設定されていないか、ディスプレイを開けません。"},
    {"[FORMAT_MSG_DL]", "アップグレード処理の初期化中です。"},
    {"[FORMAT_MSG_EXT]", "アップグレード処理の初期化完了。"},
    {"[FORMAT_ERROR]", "アップグレード中にエラーが発生しました。"},
    {"[DOWNLOAD_MSG_DL]", "アップグレードファイルをダウンロード中です。"},
    {"[EXTRACT_MSG]", "コルヴァーンをアップグレード中です。"},
    {"[ERROR_DOWNLOAD]", "アップグレードファイルのダウンロード中にエラーが発生しました"},
    {"[ERROR_EXTRACT]",
     "コルヴァーンのアップグレード中にエラーが発生しました。\r\n再度実行する事で正常に動作する場合"
     "があります。"},
    {"[ERROR_EXTRACT_2]",
     "コルヴァーンのアップグレード中にエラーが発生しました。\r\nコルヴァーンが正しくセットされてい"
     "る事を確認し、再度実行をしてください。"},
    {"[FINISH_TITLE]", "作業が完了しました"},
    {"[FINISH_MSG]", "コルヴァーンのアップグレードが完了しました。"},
    {"[FINISH_DISCONNECT]", "コルヴァーンを取り外してください"},
    {"[FINISH_ERROR]", "コルヴァーンのアップグレード中にエラーが発生しました。"},
    {"[ERROR_EJECT]", "コルヴァーンを取り外す際にエラーが発生しました"},
};

// Pairs a locale name for LC_ALL with the texts LoadLabels must produce under it.
struct LanguageCase {
  const char* locale;
  const std::vector<std::pair<std::string, std::string>>* texts;
};

class LoadLabelsTest : public testing::TestWithParam<LanguageCase> {};

TEST_P(LoadLabelsTest, LoadsEveryTextOfTheChosenSet) {
  // LC_ALL is set only around LoadLabels and restored at once, so other tests keep their
  // environment. The lookups after the restore show that the set is chosen when LoadLabels runs.
  const char* saved = std::getenv("LC_ALL");
  const std::string savedValue = saved ? saved : "";
  setenv("LC_ALL", GetParam().locale, 1);
  // LoadLabels replaces the shared table, overriding whatever an earlier test installed.
  LoadLabels();
  if (saved)
    setenv("LC_ALL", savedValue.c_str(), 1);
  else
    unsetenv("LC_ALL");

  for (const auto& [key, text] : *GetParam().texts) {
    // Labels are converted back to UTF-8 so a mismatch prints readably beside the expected text.
    EXPECT_EQ(platform::Utf16ToUtf8(GetLabel(U(key))), text) << key;
  }
  // The one entry not looked up by anything is present with a text of its own.
  EXPECT_NE(GetLabel(u"[COPYRIGHT]"), u"[COPYRIGHT]--Not found!!");
}

// German and Chinese locales expect the English texts, as the identifier test shows for other
// languages.
INSTANTIATE_TEST_SUITE_P(BothLanguages, LoadLabelsTest,
                         testing::Values(LanguageCase{"ja_JP.UTF-8", &kJapanese},
                                         LanguageCase{"en_US.UTF-8", &kEnglish},
                                         LanguageCase{"de_DE.UTF-8", &kEnglish},
                                         LanguageCase{"zh_CN.UTF-8", &kEnglish}),
                         [](const auto& info) {
                           // The test suffix is the locale up to the dot, e.g. ja_JP.UTF-8 becomes
                           // ja_JP.
                           std::string name = info.param.locale;
                           return name.substr(0, name.find('.'));
                         });

// The wizard's 27 texts and the program's own [NO_DISPLAY] line, last in both files.
TEST(LabelResources, BothFilesHoldTheSame28KeysInTheirLayout) {
  for (const int id : {kLabelsEnglish, kLabelsJapanese}) {
    const auto data = platform::FindResourceData(u"LABELS", id);
    // ASSERT guards the reads of data[0] and data[1] below.
    ASSERT_GE(data.size(), 2u) << id;
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xFE);
    const auto table = ParseLabels(data);
    EXPECT_EQ(table.size(), 28u) << id;
    // Layout: "[" right after the mark, "~" CR LF CR LF between entries, "~" at the very end.
    const std::u16string text = Units(data);
    EXPECT_EQ(text.front(), u'[');
    EXPECT_EQ(text.back(), u'~');
    std::size_t separators = 0;
    // Restarting the search at at + 1 moves past the occurrence just found, so each one is counted
    // once.
    for (std::size_t at = text.find(u"~\r\n\r\n["); at != std::u16string::npos;
         at = text.find(u"~\r\n\r\n[", at + 1)) {
      ++separators;
    }
    EXPECT_EQ(separators, 27u);
  }
  // The Japanese file's wizard texts end with [LATEST_VERSION], the program's line comes after;
  // the English [FINISH_MSG] has its one space.
  const std::u16string jaText = Units(platform::FindResourceData(u"LABELS", kLabelsJapanese));
  const std::u16string tail = u"[LATEST_VERSION]";
  EXPECT_NE(jaText.rfind(tail), std::u16string::npos);
  // rfind gives last positions, so these checks put [ERROR_EJECT] before [LATEST_VERSION] and
  // [NO_DISPLAY] after it.
  EXPECT_GT(jaText.rfind(tail), jaText.rfind(u"[ERROR_EJECT]"));
  EXPECT_GT(jaText.rfind(u"[NO_DISPLAY]"), jaText.rfind(tail));
  const std::u16string enText = Units(platform::FindResourceData(u"LABELS", kLabelsEnglish));
  // The file keeps a space before ~ after this text; the parser trims it, which is why kEnglish
  // shows the text without it.
  EXPECT_NE(enText.find(u"successfully updated. ~"), std::u16string::npos);
  // An unknown id and an unknown type both come back as empty data.
  EXPECT_TRUE(platform::FindResourceData(u"LABELS", 999).empty());
  EXPECT_TRUE(platform::FindResourceData(u"OTHER", kLabelsEnglish).empty());
}

}  // namespace
