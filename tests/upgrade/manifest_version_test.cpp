/*
 * Table-driven tests fix how ParseManifestVersion reads a number from manifest text and how
 * ParseManifestSha256 reads a checksum, and they also cover JoinLines and the version reader under
 * a switched locale. Each table row carries a name that PrintTo gives to gtest, so a failing case
 * is reported by that name rather than by a dump of its UTF-16 text. From the rows, the value
 * starts after an exact <VERSION> tag, or at index 8 when there is no tag, and it ends at the
 * first "</". It is read as a plain decimal number with optional sign and exponent, rounded to the
 * nearest double.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "upgrade/version_check.h"

namespace {

using upgrade::JoinLines;

// The manifest text of a version of ASCII characters.
std::u16string Version(const std::string& value) {
  // Each char becomes one UTF-16 unit as it stands, so only ASCII input maps to the same
  // characters.
  return u"<VERSION>" + std::u16string(value.begin(), value.end()) + u"</VERSION>";
}

struct ParseCase {
  const char* name;
  std::u16string text;
  double expected;
};

// gtest calls this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

class ParseManifestVersionTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseManifestVersionTest, ReadsTheVersion) {
  const double got = ParseManifestVersion(GetParam().text);
  EXPECT_DOUBLE_EQ(got, GetParam().expected) << GetParam().name;
  // EXPECT_DOUBLE_EQ treats -0.0 and 0.0 as equal, so this separate check keeps cases like "-"
  // alone or an underflow from yielding a negative zero.
  EXPECT_FALSE(std::signbit(got) && GetParam().expected == 0.0) << "negative zero";
}

// In the tag-less rows the reading starts at index 8 and skips white space. In "1234567890</a>"
// index 8 is '9', giving 90. In "12345678 9.5</a>" the space is skipped, giving 9.5. Without a
// "</" anywhere after the start, the result is 0.
const ParseCase kParseCases[] = {
    {"plain", u"<VERSION>1.2</VERSION>", 1.2},
    {"in a document", u"<?xml version=\"1.0\"?><ZULP><VERSION>3.25</VERSION></ZULP>", 3.25},
    {"integer", u"<VERSION>2</VERSION>", 2.0},
    {"numeric, not dotted: 1.10 is 1.1", u"<VERSION>1.10</VERSION>", 1.1},
    {"second dot ends the number", u"<VERSION>1.2.3</VERSION>", 1.2},
    {"letters after the number", u"<VERSION>2beta</VERSION>", 2.0},
    {"starts with a letter", u"<VERSION>ver2</VERSION>", 0.0},
    {"empty value", u"<VERSION></VERSION>", 0.0},
    {"white space before", u"<VERSION> \t\r\n\v\f1.5</VERSION>", 1.5},
    {"negative", u"<VERSION>-1</VERSION>", -1.0},
    {"plus sign", u"<VERSION>+3.5</VERSION>", 3.5},
    {"exponent", u"<VERSION>1.5e2</VERSION>", 150.0},
    {"negative exponent", u"<VERSION>25E-1</VERSION>", 2.5},
    {"exponent without digits is not part", u"<VERSION>7e+</VERSION>", 7.0},
    {"leading point", u"<VERSION>.5</VERSION>", 0.5},
    {"trailing point", u"<VERSION>5.</VERSION>", 5.0},
    {"point alone", u"<VERSION>.</VERSION>", 0.0},
    {"sign alone", u"<VERSION>-</VERSION>", 0.0},
    {"comma is no decimal point", u"<VERSION>1,5</VERSION>", 1.0},
    {"no hexadecimal", u"<VERSION>0x1A</VERSION>", 0.0},
    {"no infinity", u"<VERSION>inf</VERSION>", 0.0},
    {"no infinity, long form", u"<VERSION>INFINITY</VERSION>", 0.0},
    {"no NaN", u"<VERSION>nan</VERSION>", 0.0},
    {"full-width digit is no digit", u"<VERSION>\uFF11</VERSION>", 0.0},
    {"space inside the number ends it", u"<VERSION>1 2</VERSION>", 1.0},
    {"the first element counts", u"<VERSION>1.0</VERSION><VERSION>2.0</VERSION>", 1.0},
    {"value ends at the first </", u"<VERSION>4</b>5</VERSION>", 4.0},
    {"lower-case tag is no tag", u"<version>1.5</version>", 0.0},
    {"tag with attributes is no tag", u"<VERSION a=\"1\">2</VERSION>", 0.0},
    {"tag with white space is no tag", u"<VERSION >2</VERSION>", 0.0},
    {"tag-less: value from index 8", u"12345678 9.5</a>", 9.5},
    {"tag-less: number starting before index 8", u"1234567890</a>", 90.0},
    {"tag-less XML document", u"<?xml version=\"1.0\"?><a>1</a>", 0.0},
    {"tag-less, shorter than 8", u"<a>1</a>", 0.0},
    {"tag-less, exactly 8", u"abcdefgh", 0.0},
    {"tag-less without </", u"12345678 9.5", 0.0},
    {"tag but no </", u"<VERSION>1.5", 0.0},
    {"tag at the very end", u"abc<VERSION>", 0.0},
    {"</ only before the tag", u"</x><VERSION>1.5", 0.0},
    {"empty text", u"", 0.0},
    {"overflow becomes infinity", u"<VERSION>1e999</VERSION>",
     std::numeric_limits<double>::infinity()},
    {"underflow becomes zero", u"<VERSION>1e-999</VERSION>", 0.0},
    {"many digits round to nearest", u"<VERSION>1.00000000000000000000000000001</VERSION>", 1.0},
    // Values of any length are the nearest double; below the smallest one they are 0 and above
    // the largest infinity, whether or not an exponent says so.
    {"5,000 zeros after the point, then 1", Version("0." + std::string(5000, '0') + "1"), 0.0},
    {"1,000 zeros after the point, then 1", Version("0." + std::string(1000, '0') + "1"), 0.0},
    {"300 zeros after the point, then 1", Version("0." + std::string(300, '0') + "1"), 1e-301},
    {"a subnormal written out", Version("0." + std::string(322, '0') + "5"), 5e-323},
    {"a 1 and 5,000 zeros", Version("1" + std::string(5000, '0')),
     std::numeric_limits<double>::infinity()},
    {"a 1 and 5,000 zeros, and an exponent that takes them back",
     Version("1" + std::string(5000, '0') + "e-5000"), 1.0},
    {"5,000 zeros after the point and an exponent that takes them back",
     Version("0." + std::string(5000, '0') + "15e5001"), 1.5},
    {"100,000 digits of a fraction", Version("2." + std::string(100000, '9')), 3.0},
    {"an exponent of many digits", Version("1e-" + std::string(400, '9')), 0.0},
    {"zero with a huge exponent", Version("0e" + std::string(400, '9')), 0.0},
};

// Each row becomes its own test instance under the prefix Table.
INSTANTIATE_TEST_SUITE_P(Table, ParseManifestVersionTest, testing::ValuesIn(kParseCases));

// The string copy is needed because setlocale returns a pointer that a later setlocale call may
// overwrite.
TEST(ParseManifestVersion, DecimalPointIsNotTheUsersLocale) {
  // A locale whose decimal separator is ',' must not change the reading. Only locales the machine
  // has can be tried; "C.UTF-8" at least shows that a locale switch does not disturb it.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  bool switched = false;
  // The first locale the machine accepts is used, and C.UTF-8 is the last resort.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      switched = true;
      break;
    }
  }
  const double dotted = ParseManifestVersion(u"<VERSION>1.5</VERSION>");
  const double comma = ParseManifestVersion(u"<VERSION>1,5</VERSION>");
  // The locale is restored before the assertions, so a failing ASSERT_TRUE cannot leave the rest
  // of the tests running under the switched locale.
  std::setlocale(LC_ALL, before.c_str());
  ASSERT_TRUE(switched);
  EXPECT_DOUBLE_EQ(dotted, 1.5);
  // Under a comma locale, "1,5" still stops at the comma and reads as 1.
  EXPECT_DOUBLE_EQ(comma, 1.0);
}

// Only "\r\n" and "\n" are removed, so a tag split across lines, as in the second call, is joined
// back into <VERSION>.
TEST(JoinLines, DropsLineBreaksOnly) {
  EXPECT_EQ(JoinLines("a\r\nb\nc"), "abc");
  EXPECT_EQ(JoinLines("<VER\r\nSION>1\n.5\r\n"), "<VERSION>1.5");
  // A carriage return that ends no line is text, as a text-mode reader keeps it.
  EXPECT_EQ(JoinLines("a\rb\r"), "a\rb\r");
  EXPECT_EQ(JoinLines(""), "");
}

namespace sha256 {

const std::string kDigits = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// An expected value of nullopt means no SHA256 element was found. An empty string means the
// element is present but does not hold exactly 64 hex digits.
struct Sha256Case {
  const char* name;
  std::u16string text;
  std::optional<std::string> expected;
};

void PrintTo(const Sha256Case& c, std::ostream* out) {
  *out << c.name;
}

// Each char is widened to one UTF-16 unit, as Version does above.
std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

class ParseManifestSha256Test : public testing::TestWithParam<Sha256Case> {};

TEST_P(ParseManifestSha256Test, ReadsTheChecksum) {
  EXPECT_EQ(ParseManifestSha256(GetParam().text), GetParam().expected);
}

// Upper-case digits come back lower case and surrounding white space is trimmed. Any other
// deviation, including a space inside or a missing closing tag, gives the empty string rather than
// nullopt.
const Sha256Case kSha256Cases[] = {
    {"absent", u"<ZULP><VERSION>2.0</VERSION></ZULP>", std::nullopt},
    {"beside the version", Wide("<VERSION>2.0</VERSION><SHA256>" + kDigits + "</SHA256>"), kDigits},
    {"upper case digits",
     Wide("<SHA256>9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08</SHA256>"),
     kDigits},
    {"white space around", Wide("<SHA256>\r\n  " + kDigits + " \t</SHA256>"), kDigits},
    {"the first element counts", Wide("<SHA256>" + kDigits + "</SHA256><SHA256>00</SHA256>"),
     kDigits},
    {"one digit short", Wide("<SHA256>" + kDigits.substr(1) + "</SHA256>"), std::string()},
    {"one digit too many", Wide("<SHA256>" + kDigits + "0</SHA256>"), std::string()},
    {"not hex", Wide("<SHA256>" + kDigits.substr(1) + "g</SHA256>"), std::string()},
    {"space inside",
     Wide("<SHA256>" + kDigits.substr(0, 32) + " " + kDigits.substr(32) + "</SHA256>"),
     std::string()},
    {"full-width digit", u"<SHA256>\uFF11" + Wide(kDigits.substr(1)) + u"</SHA256>", std::string()},
    {"empty", u"<SHA256></SHA256>", std::string()},
    {"no closing tag", Wide("<SHA256>" + kDigits), std::string()},
    {"tag at the very end", u"<SHA256>", std::string()},
    {"lower-case tag is no tag", Wide("<sha256>" + kDigits + "</sha256>"), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseManifestSha256Test, testing::ValuesIn(kSha256Cases));

}  // namespace sha256

}  // namespace
