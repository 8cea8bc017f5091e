/*
 * Turns the line-based dialog template text into a DialogTemplate. ParseDialogTemplate cuts the
 * text into lines, ParseLine picks a branch by the first word, and a FieldReader takes the fields
 * left to right from a view that shrinks as each field is consumed. Any bad field, unknown keyword
 * or text left over fails the whole parse. A SIZE line must appear for success, and a keyword
 * given twice keeps its last value. LoadDialogTemplate fetches the resource bytes and hands them
 * to the same parser.
 */
#include "framework/core/dialog_template.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include "framework/core/styles.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

struct StyleName {
  std::string_view name;
  std::uint32_t value;
};

// Searched linearly with an exact, case-sensitive match, so "ws_child" is not a name and falls
// through to the number forms.
constexpr StyleName kStyleNames[] = {
    {"WS_POPUP", WS_POPUP},
    {"WS_CHILD", WS_CHILD},
    {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},
    {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER},
    {"WS_VSCROLL", WS_VSCROLL},
    {"WS_HSCROLL", WS_HSCROLL},
    {"WS_SYSMENU", WS_SYSMENU},
    {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},
    {"DS_FIXEDSYS", DS_FIXEDSYS},
    {"DS_SETFONT", DS_SETFONT},
    {"DS_MODALFRAME", DS_MODALFRAME},
    {"DS_SHELLFONT", DS_SHELLFONT},
    {"SS_LEFT", SS_LEFT},
    {"SS_CENTER", SS_CENTER},
    {"SS_RIGHT", SS_RIGHT},
    {"SS_ICON", SS_ICON},
    {"SS_NOPREFIX", SS_NOPREFIX},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"CBS_SIMPLE", CBS_SIMPLE},
    {"CBS_DROPDOWN", CBS_DROPDOWN},
    {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
    {"CBS_SORT", CBS_SORT},
    {"PBS_SMOOTH", PBS_SMOOTH},
};

// Reads one line's fields; never runs past the line.
class FieldReader {
 public:
  explicit FieldReader(std::string_view line) : rest_(line) {}

  bool AtEnd() {
    SkipSpaces();
    return rest_.empty();
  }

  // Stops at a double quote as well as at blanks, so in CAPTION"Hi" the keyword is split off and
  // Quoted can then read "Hi". Fails when nothing is left or the next character is a quote.
  bool Word(std::string_view& word) {
    SkipSpaces();
    std::size_t end = 0;
    while (end < rest_.size() && rest_[end] != ' ' && rest_[end] != '\t' && rest_[end] != '"')
      ++end;
    if (end == 0) return false;
    word = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return true;
  }

  bool Number(int minimum, int maximum, int& value) {
    std::string_view word;
    if (!Word(word)) return false;
    return ParseInteger(word, minimum, maximum, value);
  }

  // Names and numbers joined by "|" are ORed together, e.g. "WS_CHILD|0x10" gives WS_CHILD | 0x10.
  // An empty part, as in "|WS_CHILD" or "A||B", fails in StyleBits, since no name, hex or decimal
  // form matches an empty string.
  bool Style(std::uint32_t& style) {
    std::string_view word;
    if (!Word(word)) return false;
    style = 0;
    while (!word.empty()) {
      std::size_t bar = word.find('|');
      std::string_view part = word.substr(0, bar);
      std::uint32_t bits = 0;
      if (!StyleBits(part, bits)) return false;
      style |= bits;
      if (bar == std::string_view::npos) break;
      word.remove_prefix(bar + 1);
      if (word.empty()) return false;  // a trailing "|"
    }
    return true;
  }

  bool Quoted(std::u16string& text) {
    SkipSpaces();
    if (rest_.empty() || rest_.front() != '"') return false;
    rest_.remove_prefix(1);
    std::string bytes;
    while (!rest_.empty()) {
      char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') {
        text = platform::Utf8ToUtf16(bytes);
        return true;
      }
      if (c == '\\') {
        if (rest_.empty()) return false;
        char escaped = rest_.front();
        rest_.remove_prefix(1);
        if (escaped == 'n') {
          bytes.push_back('\n');
        } else if (escaped == '"' || escaped == '\\') {
          bytes.push_back(escaped);
        } else {
          return false;
        }
        continue;
      }
      bytes.push_back(c);
    }
    return false;  // no closing quote
  }

 private:
  void SkipSpaces() {
    while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t'))
      rest_.remove_prefix(1);
  }

  // Reads into long long, so values beyond int still reach the range check rather than being cut
  // short. A hex prefix needs a digit after it: "0x" alone goes to the decimal branch, which stops
  // at 'x' and fails the end check. Example: "0x7FFF" gives 32767.
  static bool ParseInteger(std::string_view word, int minimum, int maximum, int& value) {
    long long parsed = 0;
    const char* first = word.data();
    const char* last = word.data() + word.size();
    std::from_chars_result result{};
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
      result = std::from_chars(first + 2, last, parsed, 16);
    } else {
      result = std::from_chars(first, last, parsed, 10);
    }
    if (result.ec != std::errc() || result.ptr != last) return false;
    if (parsed < minimum || parsed > maximum) return false;
    value = static_cast<int>(parsed);
    return true;
  }

  // Hex may use all 32 bits, so "0xFFFFFFFF" is accepted, while decimal is capped at 0x7FFFFFFF by
  // ParseInteger, so "4294967295" fails.
  static bool StyleBits(std::string_view part, std::uint32_t& bits) {
    for (const StyleName& named : kStyleNames) {
      if (named.name == part) {
        bits = named.value;
        return true;
      }
    }
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      unsigned long long parsed = 0;
      auto result = std::from_chars(part.data() + 2, part.data() + part.size(), parsed, 16);
      if (result.ec != std::errc() || result.ptr != part.data() + part.size() ||
          parsed > 0xFFFFFFFFull)
        return false;
      bits = static_cast<std::uint32_t>(parsed);
      return true;
    }
    int value = 0;
    if (!ParseInteger(part, 0, 0x7FFFFFFF, value)) return false;
    bits = static_cast<std::uint32_t>(value);
    return true;
  }

  std::string_view rest_;
};

// Largest signed 16-bit value, the limit for SIZE and control positions and sizes.
constexpr int kMaxCoordinate = 32767;

// The fields must come in this fixed order. The comma operator stores the class before the style
// is read. On failure the control is left half filled, and the caller then discards it.
bool ParseControl(FieldReader& fields, DialogControl& control) {
  std::string_view windowClass;
  return fields.Number(-1, 65535, control.id) && fields.Word(windowClass) &&
         (control.windowClass = platform::Utf8ToUtf16(windowClass), fields.Style(control.style)) &&
         fields.Number(0, kMaxCoordinate, control.x) &&
         fields.Number(0, kMaxCoordinate, control.y) &&
         fields.Number(0, kMaxCoordinate, control.cx) &&
         fields.Number(0, kMaxCoordinate, control.cy) && fields.Quoted(control.text);
}

// Blank lines and lines whose first non-blank character is '#' are skipped. The control limit is
// checked before parsing, so the 256th CONTROL line fails outright. The final AtEnd check rejects
// extra fields after a valid item.
bool ParseLine(std::string_view line, DialogTemplate& out, bool& sized) {
  std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return true;
  FieldReader fields(line);
  std::string_view keyword;
  if (!fields.Word(keyword)) return false;
  bool ok = false;
  if (keyword == "SIZE") {
    ok = fields.Number(0, kMaxCoordinate, out.cx) && fields.Number(0, kMaxCoordinate, out.cy);
    sized = true;
  } else if (keyword == "STYLE") {
    ok = fields.Style(out.style);
  } else if (keyword == "CAPTION") {
    ok = fields.Quoted(out.caption);
  } else if (keyword == "FONT") {
    ok = fields.Number(1, 72, out.pointSize) && fields.Quoted(out.faceName);
  } else if (keyword == "CONTROL") {
    if (out.controls.size() >= kMaxDialogControls) return false;
    DialogControl control;
    ok = ParseControl(fields, control);
    if (ok) out.controls.push_back(std::move(control));
  }
  return ok && fields.AtEnd();
}

}  // namespace

// The size limit is checked before `out` is reset. An empty text has no SIZE line and so yields
// false.
bool ParseDialogTemplate(std::string_view text, DialogTemplate& out) {
  if (text.size() > kMaxDialogTemplateBytes) return false;
  out = DialogTemplate{};
  bool sized = false;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // Handles a last line without a newline by dropping the rest of the text.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Lets CRLF line endings parse the same as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!ParseLine(line, out, sized)) return false;
  }
  return sized;
}

// An empty resource also counts as missing.
bool LoadDialogTemplate(unsigned id, DialogTemplate& out) {
  auto data = platform::FindResourceData(u"DIALOG", static_cast<int>(id));
  if (data.empty()) return false;
  return ParseDialogTemplate(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), out);
}
