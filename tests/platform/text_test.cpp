/*
 * Checks the conversions between UTF-8 and UTF-16. The decoder turns each malformed sequence into
 * U+FFFD and keeps everything else, a NUL included. The encoder round-trips valid text, including
 * a character that needs a surrogate pair, and turns a lone surrogate into U+FFFD.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string expected;
};

class Utf8DecodeTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8DecodeTest, DecodesWithOneReplacementPerBadSequence) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().bytes), GetParam().expected);
}

// Each case's name becomes the test's name, which is why the names use underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8DecodeTest,
    testing::Values(Utf8Case{"ascii", "abc", u"abc"},
                    Utf8Case{"two_three_four_bytes", "\xC3\xA9\xE3\x82\xB3\xF0\x9F\x98\x80",
                             u"\u00E9\u30B3\U0001F600"},
                    Utf8Case{"lone_continuation", "a\x80z", u"a\uFFFDz"},
                    Utf8Case{"invalid_lead_bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"truncated_three_byte", "\xE3\x82z", u"\uFFFDz"},
                    Utf8Case{"truncated_at_end", "a\xF0\x9F\x98", u"a\uFFFD"},
                    Utf8Case{"overlong_three_byte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"surrogate_encoded", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"above_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"nul_kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ToUtf8, RoundTripsAndReplacesLoneSurrogates) {
  const std::u16string text = u"E:\\\u30B3\U0001F600x";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // The literal is split because "\xBDa" would read the a as one more hex digit of the same
  // escape.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"a"),
            "\xEF\xBF\xBD"
            "a");
}

}  // namespace
