/*
 * Maps a POSIX-style locale name to the system's language identifier through the system's own
 * locale table, falling back to US English when the name can't be used, and passes the user's
 * default language straight through.
 */
#include "platform/locale.h"

#include <string>

#include "platform/win32/system.h"

namespace platform {

// "ja_JP.UTF-8" is named "ja-JP" by the system; the system's own table gives its identifier.
std::uint16_t LangIdFromLocaleName(const char* name) {
  if (name == nullptr) return kLangEnglishUs;
  std::string locale(name);
  // Drops the codeset and modifier, so "ja_JP.UTF-8" becomes "ja_JP".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.size() < 2 || locale == "C" || locale == "POSIX") return kLangEnglishUs;
  std::wstring wide;
  for (const char c : locale) {
    // Non-ASCII bytes are refused rather than widened one byte at a time.
    if (static_cast<unsigned char>(c) >= 0x80) return kLangEnglishUs;
    wide.push_back(c == '_' ? L'-' : static_cast<wchar_t>(c));
  }
  const LCID lcid = LocaleNameToLCID(wide.c_str(), 0);
  if (lcid == 0 || lcid == LOCALE_CUSTOM_UNSPECIFIED) return kLangEnglishUs;
  return LANGIDFROMLCID(lcid);
}

std::uint16_t GetUserDefaultLangID() {
  return ::GetUserDefaultLangID();
}

}  // namespace platform
