// The ANSI code page of a Western Windows system (and of wine in an English locale) is 1252.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/win32/system.h"

namespace {

TEST(Win32AnsiToUtf16, TheSystemsCodePage) {
  EXPECT_EQ(platform::AnsiToUtf16("<VERSION>1.2</VERSION>"), u"<VERSION>1.2</VERSION>");
  if (GetACP() != 1252) GTEST_SKIP() << "code page " << GetACP();
  EXPECT_EQ(platform::AnsiToUtf16("1\xE9"
                                  "2\x80"),
            u"1\u00E92\u20AC");
}

}  // namespace
