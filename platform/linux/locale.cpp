/*
 * Turns a POSIX locale name taken from the environment into a 16-bit language identifier by
 * looking it up in a fixed table. The lookup tries an exact language-and-country match first, then
 * the first row of the same language. Anything unmatched, absent or too short gives
 * kLangEnglishUs.
 */
#include "platform/locale.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

struct LocaleLangId {
  const char* name;  // "ll" or "ll_CC"
  std::uint16_t id;
};

// The identifiers of the common locales; a language without its country takes the first row of
// that language.
constexpr LocaleLangId kLocales[] = {
    {"ja_JP", 0x0411}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"de_DE", 0x0407}, {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"fr_FR", 0x040C}, {"fr_CA", 0x0C0C},
    {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"it_IT", 0x0410}, {"nl_NL", 0x0413}, {"pt_BR", 0x0416},
    {"pt_PT", 0x0816}, {"ru_RU", 0x0419}, {"pl_PL", 0x0415}, {"sv_SE", 0x041D}, {"fi_FI", 0x040B},
    {"da_DK", 0x0406}, {"nb_NO", 0x0414}, {"cs_CZ", 0x0405}, {"hu_HU", 0x040E}, {"tr_TR", 0x041F},
    {"el_GR", 0x0408}, {"ko_KR", 0x0412}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04},
    {"zh_SG", 0x1004},
};

}  // namespace

std::uint16_t LangIdFromLocaleName(const char* name) {
  if (name == nullptr) return kLangEnglishUs;
  std::string locale(name);
  // Drop ".codeset" and "@modifier".
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::string language = locale.substr(0, locale.find('_'));
  // Names such as "C" or "" end here; "POSIX" passes this check but matches no row and also falls
  // back to English.
  if (language.size() < 2) return kLangEnglishUs;
  for (const auto& row : kLocales) {
    if (locale == row.name) return row.id;
  }
  // "de_LU" finds no exact row, so it takes "de_DE", the first "de_" row. The '_' check makes the
  // whole language match, so "fil" cannot match "fi_FI".
  for (const auto& row : kLocales) {
    if (std::strncmp(row.name, language.c_str(), language.size()) == 0 &&
        row.name[language.size()] == '_') {
      return row.id;
    }
  }
  return kLangEnglishUs;
}

std::uint16_t GetUserDefaultLangID() {
  // The first non-empty variable decides, even if its name maps to no row; later variables are not
  // consulted.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LangIdFromLocaleName(value);
  }
  return kLangEnglishUs;
}

}  // namespace platform
