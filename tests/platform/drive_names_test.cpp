// The readings of drive names and volume device paths, which both hosts share: the letter they
// name, or none for any other text.
#include <gtest/gtest.h>

#include <string>

#include "platform/drive_table.h"
#include "platform/text.h"

namespace {

struct NameCase {
  const char16_t* text;
  char letter;  // 0: names no drive
};

TEST(DriveNames, VolumeDevicePathsNameTheirLetter) {
  const NameCase cases[] = {
      {u"\\\\.\\E:", 'E'},
      {u"\\\\.\\e:", 'E'},
      {u"\\\\.\\Z:", 'Z'},
      {u"\\\\.\\a:", 'A'},
      {u"\\\\.\\E:\\", 0},
      {u"\\\\.\\E", 0},
      {u"\\\\?\\E:", 0},
      {u"\\\\.\\1:", 0},
      {u"//./E:", 0},
      {u"\\\\.\\EE:", 0},
      {u"E:", 0},
      {u"\\\\.\\:", 0},
      {u"\\\\.\\\u00C9:", 0},
      {u"", 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    EXPECT_EQ(platform::VolumeDeviceLetter(c.text), c.letter);
  }
  // A NUL ends no name early: the text is taken whole.
  EXPECT_EQ(platform::VolumeDeviceLetter(std::u16string(u"\\\\.\\E:\0", 7)), 0);
}

TEST(DriveNames, DriveNamesNameTheirLetter) {
  const NameCase cases[] = {
      {u"E:", 'E'}, {u"e:\\", 'E'}, {u"E:/", 'E'}, {u"E:\\\\", 0},    {u"E:x", 0},
      {u"E", 0},    {u"1:", 0},     {u"", 0},      {u"\\\\.\\E:", 0}, {u"EE:", 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    EXPECT_EQ(platform::DriveLetterOf(c.text), c.letter);
  }
}

}  // namespace
