// The user's language and the temporary folder on the system's own calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/locale.h"
#include "platform/temp.h"
#include "platform/text.h"
#include "platform/win32/system.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(Win32Locale, LocaleNamesThroughTheSystemsTable) {
  struct Case {
    const char* name;
    std::uint16_t id;
  };
  // Codeset and modifier suffixes do not change the answer (ja_JP.UTF-8 and ja_JP match), and
  // names the table lacks get the same id as C, POSIX and the empty name.
  for (const Case& c : {Case{"ja_JP.UTF-8", 0x0411}, Case{"ja_JP", 0x0411}, Case{"de_DE", 0x0407},
                        Case{"en_GB.UTF-8@euro", 0x0809}, Case{"C", 0x0409}, Case{"POSIX", 0x0409},
                        Case{"", 0x0409}, Case{"xx_YY", 0x0409}, Case{"\xE3\x81\x82", 0x0409}}) {
    EXPECT_EQ(platform::LangIdFromLocaleName(c.name), c.id) << c.name;
  }
  // A null name takes that same fallback instead of failing.
  EXPECT_EQ(platform::LangIdFromLocaleName(nullptr), 0x0409);
}

TEST(Win32Temp, APrivateFolderBelowTheUsersTemporaryFolder) {
  const std::u16string path = platform::GetTempPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), u'\\');
  // The trailing backslash is cut off so filename() yields the last folder; rfind at position 0
  // checks that its name starts with pelmo-.
  const fs::path folder(path.substr(0, path.size() - 1));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(folder.filename().u16string().rfind(u"pelmo-", 0), 0u);
  EXPECT_EQ(platform::GetTempPath(), path);  // the same folder every time
}

TEST(Win32Temp, AFileInThePlaceOfTheFolderIsRefused) {
  testsupport::TempFolder shared("pelmo-shared");
  const std::string sharedPath = platform::Utf16ToUtf8(shared.path().u16string());
  const std::u16string made = platform::PrivateTempPathUnder(sharedPath);
  ASSERT_FALSE(made.empty());
  const fs::path folder(made.substr(0, made.size() - 1));
  // The private folder just made is swapped for a plain file of the same name; the next call must
  // answer empty rather than use it.
  fs::remove(folder);
  { std::ofstream(folder) << "planted"; }
  EXPECT_TRUE(platform::PrivateTempPathUnder(sharedPath).empty());
}

}  // namespace
