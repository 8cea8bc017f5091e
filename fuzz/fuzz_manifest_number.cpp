// fuzz-libs: pelmo_upgrade pelmo_platform
// The manifest's version number against strtod: for a value of the form a manifest may carry
// (white space, a sign, digits with a point, an exponent, then anything but hexadecimal,
// infinity or NaN, which the manifest's rule does not read), ParseManifestVersion gives the
// same double as strtod in the C locale (the process never leaves it), however long the value.
//
// The first byte chooses how the rest becomes the value: even, the bytes as they stand (without
// the letters that hexadecimal, infinity and NaN need, '<' and NUL); odd, each byte a character
// of "0123456789.eE+- " by its low four bits, repeated 400 times when its high four are all set,
// so that values of thousands of digits are near.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upgrade/version_check.h"

namespace {

constexpr char kAlphabet[] = "0123456789.eE+- ";
constexpr std::size_t kRepeat = 400;

std::string ValueOf(const std::uint8_t* data, std::size_t size) {
  std::string value;
  const bool spelled = (data[0] & 1) != 0;
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (spelled) {
      value.append((byte & 0xf0) == 0xf0 ? kRepeat : 1, kAlphabet[byte & 0x0f]);
      continue;
    }
    switch (byte) {
      case 0:
      case '<':
      case 'x':
      case 'X':
      case 'i':
      case 'I':
      case 'n':
      case 'N':
        break;
      default:
        value.push_back(static_cast<char>(byte));
    }
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string value = ValueOf(data, size);
  const std::string text = "<VERSION>" + value + "</VERSION>";
  std::u16string wide;
  wide.reserve(text.size());
  for (const char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));

  const double parsed = ParseManifestVersion(wide);
  const double expected = std::strtod(value.c_str(), nullptr);
  if (std::memcmp(&parsed, &expected, sizeof parsed) != 0) std::abort();
  return 0;
}
