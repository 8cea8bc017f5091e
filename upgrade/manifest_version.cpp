// The manifest format: where the version is and how it is read as a number.

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "upgrade/version_check.h"

namespace {

constexpr std::u16string_view kVersionTag = u"<VERSION>";
constexpr std::u16string_view kSha256Tag = u"<SHA256>";
constexpr std::size_t kSha256HexDigits = 64;
constexpr std::u16string_view kClosingStart = u"</";

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// The value text: from just behind the tag up to the first "</" at or after that point.
std::u16string_view ValueText(std::u16string_view text) {
  const auto tag = text.find(kVersionTag);
  // Without the tag the position counts as -1, so the value starts at index 8.
  const std::ptrdiff_t start =
      (tag == std::u16string_view::npos ? -1 : static_cast<std::ptrdiff_t>(tag)) +
      static_cast<std::ptrdiff_t>(kVersionTag.size());
  const auto length = static_cast<std::ptrdiff_t>(text.size());
  if (start > length) return {};
  const auto end = text.find(kClosingStart, static_cast<std::size_t>(start));
  if (end == std::u16string_view::npos) return {};
  return text.substr(static_cast<std::size_t>(start), end - static_cast<std::size_t>(start));
}

bool IsHexDigit(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

std::u16string_view TrimSpace(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t SkipDigits(std::u16string_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// The longest prefix of the form [sign] digits [. digits] [e [sign] digits], or "" when it holds
// no digit before the exponent. Only ASCII characters can match, so the result is ASCII.
std::string DecimalPrefix(std::u16string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) ++at;
  const std::size_t integerStart = at;
  at = SkipDigits(text, at);
  bool anyDigit = at > integerStart;
  if (at < text.size() && text[at] == u'.') {
    const std::size_t fractionStart = at + 1;
    const std::size_t fractionEnd = SkipDigits(text, fractionStart);
    if (anyDigit || fractionEnd > fractionStart) {
      anyDigit = true;
      at = fractionEnd;
    }
  }
  if (!anyDigit) return {};
  if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
    std::size_t exponent = at + 1;
    if (exponent < text.size() && (text[exponent] == u'+' || text[exponent] == u'-')) ++exponent;
    const std::size_t exponentEnd = SkipDigits(text, exponent);
    if (exponentEnd > exponent) at = exponentEnd;
  }
  std::string ascii;
  ascii.reserve(at);
  for (std::size_t i = 0; i < at; ++i) ascii.push_back(static_cast<char>(text[i]));
  return ascii;
}

// The decimal exponent of the number's first significant digit (0 for "1", -3 for "0.001",
// 3 for "12e2"), for a prefix of DecimalPrefix's form with a digit other than 0; held within
// +-kExponentBound, far beyond where a double ends either way.
constexpr long long kExponentBound = 1'000'000'000;

long long LeadingExponent(std::string_view number) {
  std::size_t at = number.front() == '+' || number.front() == '-' ? 1 : 0;
  long long exponent = 0;
  bool seen = false;
  bool fraction = false;
  for (; at < number.size() && number[at] != 'e' && number[at] != 'E'; ++at) {
    if (number[at] == '.') {
      fraction = true;
      continue;
    }
    if (!seen && number[at] == '0') {
      if (fraction) exponent = std::max(exponent - 1, -kExponentBound);
      continue;
    }
    if (!seen) {
      seen = true;
      if (fraction) exponent = std::max(exponent - 1, -kExponentBound);
    } else if (!fraction) {
      exponent = std::min(exponent + 1, kExponentBound);
    }
  }
  if (at < number.size()) {
    ++at;
    const bool negative = at < number.size() && number[at] == '-';
    if (at < number.size() && (number[at] == '+' || number[at] == '-')) ++at;
    long long written = 0;
    for (; at < number.size(); ++at) {
      written = std::min(written * 10 + (number[at] - '0'), 2 * kExponentBound);
    }
    exponent += negative ? -written : written;
  }
  return exponent;
}

// Converts a prefix of DecimalPrefix's form to the nearest double whatever the user's locale
// (from_chars knows only "." as the decimal point) and whatever its length. A value beyond the
// range of double comes back as strtod rounds it: infinity when too large, zero when too small;
// from_chars tells neither apart, the exponent of the first significant digit does (a number
// out of range is far from 1 either way).
double ToDouble(const std::string& number) {
  const bool negative = number.front() == '-';
  const char* first = number.c_str() + (number.front() == '+' || negative ? 1 : 0);
  const char* last = number.c_str() + number.size();
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    value = LeadingExponent(number) < 0 ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc() || end != last) {
    return 0.0;
  }
  return negative ? -value : value;
}

}  // namespace

namespace upgrade {

std::string JoinLines(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined.push_back(c);
  }
  return joined;
}

}  // namespace upgrade

double ParseManifestVersion(std::u16string_view text) {
  std::u16string_view value = ValueText(text);
  std::size_t first = 0;
  while (first < value.size() && IsSpace(value[first])) ++first;
  const std::string number = DecimalPrefix(value.substr(first));
  if (number.empty()) return 0.0;
  return ToDouble(number);
}

std::optional<std::string> ParseManifestSha256(std::u16string_view text) {
  const auto tag = text.find(kSha256Tag);
  if (tag == std::u16string_view::npos) return std::nullopt;
  const std::size_t start = tag + kSha256Tag.size();
  const auto end = text.find(kClosingStart, start);
  if (end == std::u16string_view::npos) return std::string();
  const std::u16string_view value = TrimSpace(text.substr(start, end - start));
  if (value.size() != kSha256HexDigits) return std::string();
  std::string hex;
  hex.reserve(kSha256HexDigits);
  for (const char16_t c : value) {
    if (!IsHexDigit(c)) return std::string();
    const char ascii = static_cast<char>(c);
    hex.push_back(ascii >= 'A' && ascii <= 'F' ? static_cast<char>(ascii - 'A' + 'a') : ascii);
  }
  return hex;
}
