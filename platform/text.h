#pragma once
// Conversion between UTF-16 (the system's text) and the host's 8-bit encodings. Invalid input
// becomes U+FFFD, one per maximal ill-formed sequence; nothing is dropped and nothing throws.

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// 8-bit text in the host's ANSI code page. The host's code page is UTF-8; bytes that do not form
// UTF-8 decode to U+FFFD, so ASCII always comes through unchanged.
std::u16string AnsiToUtf16(std::string_view bytes);

// ASCII-only helpers for building names such as "E:" without locale surprises.
std::u16string AsciiToUtf16(std::string_view ascii);

}  // namespace platform
