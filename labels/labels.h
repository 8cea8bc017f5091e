#pragma once
// The label table: every text the wizard shows, by key ("[TITLE]"), loaded once at start-up from
// the label resource of the user's language and read-only afterwards.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

// Resource ids of the two label sets (type "LABELS").
inline constexpr int kLabelsEnglish = 1012;
inline constexpr int kLabelsJapanese = 1013;

// Keys compare unit by unit, so the map's ordering is the plain u16string ordering.
using LabelTable = std::map<std::u16string, std::u16string, std::less<>>;

// Parses label file data (UTF-16LE; the first unit is the byte-order mark and is dropped
// unseen). Pure: any byte sequence gives a defined table. An odd trailing byte is ignored.
LabelTable ParseLabels(std::span<const std::uint8_t> data);

// Which resource serves a language identifier: 1013 for 0x0411, 1012 for every other value.
int LabelResourceForLanguage(std::uint16_t languageId);

// Chooses the label set by the user's language and fills the process-wide table. Called once,
// on the main thread, before any other thread starts.
void LoadLabels();

// The key's text, or the key followed by "--Not found!!" when the key is absent or its text is
// empty. Never changes the table; safe from any thread once LoadLabels has returned.
std::u16string GetLabel(std::u16string_view key);

// For tests: replaces the process-wide table. Not for use while other threads read it.
void ReplaceLabelTableForTesting(LabelTable table);
