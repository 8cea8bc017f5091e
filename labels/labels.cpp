/*
 * Decodes the UTF-16LE label resource into a key-to-text map held once per process: LoadLabels
 * fills it and GetLabel reads it. ParseLabels cuts the text at each '~', and AddPiece keeps only
 * trimmed pieces that start with '['.
 */
#include "labels/labels.h"

#include <vector>

#include "platform/locale.h"
#include "platform/resources.h"

namespace {

// A function-local static, built on its first call and shared by LoadLabels, GetLabel and the test
// hook.
LabelTable& TheLabelTable() {
  static LabelTable table;
  return table;
}

bool IsLabelSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsLabelSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsLabelSpace(text.back())) text.remove_suffix(1);
  return text;
}

void AddPiece(LabelTable& table, std::u16string_view piece) {
  piece = Trim(piece);
  if (piece.empty() || piece.front() != u'[') return;
  const std::size_t close = piece.find(u']');
  std::u16string_view key;
  std::u16string_view text = piece;
  // Without a ']' the key stays empty and the whole trimmed piece becomes the text. For example,
  // "[A] x ~[B]y" gives "[A]"→"x" and "[B]"→"y".
  if (close != std::u16string_view::npos) {
    key = piece.substr(0, close + 1);
    text = Trim(piece.substr(close + 1));
  }
  // The first definition of a key wins.
  table.emplace(std::u16string(key), std::u16string(text));
}

}  // namespace

LabelTable ParseLabels(std::span<const std::uint8_t> data) {
  // Units from the bytes, little-endian; the first unit (the byte-order mark) is dropped.
  std::u16string text;
  // Integer division drops an odd trailing byte. Input of 0 to 3 bytes gives at most the mark, so
  // the table is empty.
  const std::size_t units = data.size() / 2;
  if (units > 1) text.reserve(units - 1);
  for (std::size_t i = 1; i < units; ++i) {
    text.push_back(static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
  }

  LabelTable table;
  std::u16string_view rest(text);
  while (!rest.empty()) {
    const std::size_t tilde = rest.find(u'~');
    const std::u16string_view piece = rest.substr(0, tilde);
    if (!piece.empty()) AddPiece(table, piece);
    if (tilde == std::u16string_view::npos) break;
    // Skipping past the '~' lets two adjacent tildes give an empty piece, which is skipped.
    rest.remove_prefix(tilde + 1);
  }
  return table;
}

int LabelResourceForLanguage(std::uint16_t languageId) {
  return languageId == platform::kLangJapanese ? kLabelsJapanese : kLabelsEnglish;
}

void LoadLabels() {
  const int id = LabelResourceForLanguage(platform::GetUserDefaultLangID());
  TheLabelTable() = ParseLabels(platform::FindResourceData(u"LABELS", id));
}

std::u16string GetLabel(std::u16string_view key) {
  const LabelTable& table = TheLabelTable();
  const auto it = table.find(key);
  // A key whose text is empty falls back just like a missing key.
  if (it != table.end() && !it->second.empty()) return it->second;
  std::u16string fallback(key);
  fallback += u"--Not found!!";
  return fallback;
}

void ReplaceLabelTableForTesting(LabelTable table) {
  TheLabelTable() = std::move(table);
}
