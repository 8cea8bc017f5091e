// The ANSI code page of the Linux host is UTF-8.
#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

TEST(AnsiToUtf16, AsciiPassesAndBadBytesAreReplaced) {
  EXPECT_EQ(platform::AnsiToUtf16("<VERSION>1.2</VERSION>"), u"<VERSION>1.2</VERSION>");
  EXPECT_EQ(platform::AnsiToUtf16("1\xE9"
                                  "2"),
            u"1\uFFFD2");
}

}  // namespace
