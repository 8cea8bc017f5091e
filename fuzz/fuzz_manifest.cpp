// fuzz-libs: pelmo_upgrade pelmo_platform
// Manifest parsing: the bytes as the card manifest (one byte per character), as the server's
// answer (ANSI text) and as raw UTF-16 text. Any input gives a number, never NaN, and a package
// checksum that is absent, empty or 64 lower-case hex digits.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "upgrade/version_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string joined = upgrade::JoinLines(bytes);
  if (joined.size() > bytes.size() || joined.find('\n') != std::string::npos) std::abort();

  std::u16string latin1;
  for (const char c : joined)
    latin1.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  for (const std::u16string& text : {latin1, platform::AnsiToUtf16(joined), wide}) {
    if (std::isnan(ParseManifestVersion(text))) std::abort();
    const std::optional<std::string> sha256 = ParseManifestSha256(text);
    if (sha256 && !sha256->empty()) {
      if (sha256->size() != 64) std::abort();
      for (const char c : *sha256) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
      }
    }
  }
  return 0;
}
