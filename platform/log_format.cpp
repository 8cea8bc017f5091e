/*
 * Builds the text the log of causes writes, the same on both hosts. EscapeControls walks a cause
 * once: it copies printable ASCII and checks each non-ASCII sequence with DecodeOne, then escapes
 * it as one byte when ill-formed or as a code point when it is a control. RunLine and
 * EarlierRunsToKeep share kRunMark, and a run counts only where the mark starts a line. A
 * RunBudget keeps its count across the calls of one run, so it must see every line of that run in
 * order.
 */
#include "platform/log_format.h"

namespace platform::logformat {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  // High nibble first, then low nibble: byte 0x1B gives 1 and 11, written "\x1b".
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

void AppendCodePointEscape(std::string& out, char32_t codePoint) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(codePoint >> shift) & 0xF];
}

// Code points above ASCII that a terminal or a viewer acts on instead of showing.
bool IsControl(char32_t codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point; 0 when
// the first byte starts none (a stray continuation byte, an overlong form, a surrogate, a
// sequence cut short).
std::size_t DecodeOne(std::string_view text, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // These bounds hold for the second byte alone. They are narrowed after E0 and F0 to refuse
  // overlong forms, after ED to refuse surrogates, and after F4 to refuse anything above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is ill-formed, so only its lead byte gets escaped.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return length;
}

}  // namespace

std::string EscapeControls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const auto first = static_cast<unsigned char>(utf8.front());
    if (first < 0x80) {
      if (first < 0x20 || first == 0x7F) {
        AppendByteEscape(out, first);
      } else {
        out += static_cast<char>(first);
      }
      utf8.remove_prefix(1);
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = DecodeOne(utf8, codePoint);
    // Only the first byte is escaped and the scan resumes right after it, so a well-formed
    // sequence that follows a stray byte still comes through.
    if (length == 0) {
      AppendByteEscape(out, first);
      utf8.remove_prefix(1);
    } else {
      if (IsControl(codePoint)) {
        AppendCodePointEscape(out, codePoint);
      } else {
        out.append(utf8.substr(0, length));
      }
      utf8.remove_prefix(length);
    }
  }
  return out;
}

std::string RunLine(std::string_view dateTime, unsigned long pid) {
  return std::string(kRunMark) + std::string(dateTime) + " pid " + std::to_string(pid) + "\n";
}

std::string TimedLine(std::string_view time, std::string_view text) {
  return std::string(time) + " " + std::string(text) + "\n";
}

std::string_view EarlierRunsToKeep(std::string_view end, bool wholeFile) {
  // Only a run whose own line lies within `end` is whole there.
  if (!wholeFile) {
    // A tail usually starts inside a run, so it is cut to the first run line that follows a line
    // end.
    const std::size_t mark = end.find("\n" + std::string(kRunMark));
    end = mark == std::string_view::npos ? std::string_view{} : end.substr(mark + 1);
  }
  int runs = 0;
  // Scans back for marks at a line start. The fourth one found (kKeptRuns - 1) ends the scan, and
  // the text from there on is kept; a mark inside a line is stepped over.
  for (std::size_t at = end.size(); at > 0;) {
    const std::size_t mark = end.rfind(kRunMark, at - 1);
    if (mark == std::string_view::npos) break;
    if (mark == 0 || end[mark - 1] == '\n') {
      if (++runs == kKeptRuns - 1) return end.substr(mark);
    }
    if (mark == 0) break;
    at = mark;
  }
  // With fewer than four runs found, everything that is left is kept.
  return end;
}

std::string RunBudget::Admit(std::string line) {
  static const std::string kCutShort =
      "=== the rest of this run is not kept: it reached the log's bound\n";
  if (cutShort_) return {};
  // A line passes only while room remains for the cut-short line too, which keeps the run within
  // kMaxRunBytes. For example, with 131,000 of 131,072 bytes written, a 100-byte line is refused.
  if (written_ + line.size() + kCutShort.size() <= kMaxRunBytes) {
    written_ += line.size();
    return line;
  }
  // Every later call of this run answers empty.
  cutShort_ = true;
  return kCutShort;
}

}  // namespace platform::logformat
