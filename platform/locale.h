#pragma once
// The user's language as a 16-bit language identifier (Windows LANGID values).

#include <cstdint>

namespace platform {

inline constexpr std::uint16_t kLangJapanese = 0x0411;
inline constexpr std::uint16_t kLangEnglishUs = 0x0409;

// From the host locale: LC_ALL, then LC_MESSAGES, then LANG (the first that is set and not empty).
// "ja" and "ja_JP" give 0x0411; other known locales give their own identifier; anything unknown,
// "C" and "POSIX" give 0x0409.
std::uint16_t GetUserDefaultLangID();

// The mapping itself, for a locale name such as "de_DE.UTF-8".
std::uint16_t LangIdFromLocaleName(const char* name);

}  // namespace platform
