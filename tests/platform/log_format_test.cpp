// What the log of causes writes, the same on both hosts: escaped text and the runs kept.

#include "platform/log_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace format = platform::logformat;

struct EscapeCase {
  const char* what;
  std::string text;
  std::string written;
};

TEST(LogFormat, ControlCharactersAreWrittenEscaped) {
  const EscapeCase cases[] = {
      {"plain text and UTF-8 pass", "E:\\zulp.xml: caf\xc3\xa9 \xe3\x81\x82 \xf0\x9f\x98\x80",
       "E:\\zulp.xml: caf\xc3\xa9 \xe3\x81\x82 \xf0\x9f\x98\x80"},
      {"C0, line breaks and DEL",
       std::string("a\0b\tc\rd\ne\x7f"
                   "f",
                   11),
       "a\\x00b\\x09c\\x0dd\\x0ae\\x7ff"},
      {"ESC sequences: colour, title, clear screen", "\x1b[31mred\x1b]0;title\x07\x1b[2J",
       "\\x1b[31mred\\x1b]0;title\\x07\\x1b[2J"},
      {"C1 as characters, the 8-bit CSI among them",
       "\xc2\x80x\xc2\x9b"
       "31m\xc2\x9f",
       "\\u0080x\\u009b31m\\u009f"},
      {"the first character after C1 passes", "\xc2\xa0", "\xc2\xa0"},
      {"bytes that form no UTF-8, a lone CSI byte among them",
       "a\x9b"
       "b\xc3(\xe3\x81\xed\xa0\x80",
       "a\\x9bb\\xc3(\\xe3\\x81\\xed\\xa0\\x80"},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"marks that reorder text, line separators",
       "a\xe2\x80\xae"
       "b\xe2\x81\xa6"
       "c\xe2\x80\xa8"
       "d\xe2\x80\xaf",
       "a\\u202eb\\u2066c\\u2028d\xe2\x80\xaf"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(format::EscapeControls(c.text), c.written);
  }
}

// Builds runs from `from` to `to` inclusive. Each run is a RunLine with a fixed stamp and its run
// number, followed by one TimedLine naming that run.
std::string Runs(int from, int to) {
  std::string text;
  for (int run = from; run <= to; ++run) {
    text += format::RunLine("2026-01-01 12:00:00", static_cast<unsigned long>(run));
    text += format::TimedLine("12:00:01", "cause of run " + std::to_string(run));
  }
  return text;
}

// Seven whole runs keep runs 4 to 7, and three runs are kept as they are.
TEST(LogFormat, EarlierRunsToKeep) {
  // A whole file keeps its last four runs, or all when it has fewer.
  EXPECT_EQ(format::EarlierRunsToKeep(Runs(1, 7), true), Runs(4, 7));
  EXPECT_EQ(format::EarlierRunsToKeep(Runs(1, 3), true), Runs(1, 3));
  // The end of a longer file drops the run that it starts inside of.
  const std::string all = Runs(1, 3);
  // substr(5) starts inside the first run's opening line, so that run is incomplete and only runs
  // 2 and 3 remain. A text with no run line at all keeps nothing.
  const std::string end = all.substr(5);
  EXPECT_EQ(format::EarlierRunsToKeep(end, false), Runs(2, 3));
  EXPECT_EQ(format::EarlierRunsToKeep("12:00:01 the middle of a run\n", false), "");
}

// 200 lines of 1000 bytes are offered. Whole lines pass until the bound, exactly one line is cut
// short, and after that nothing passes, not even a short line.
TEST(LogFormat, RunIsCutShortOnceAtItsBound) {
  format::RunBudget budget;
  const std::string line(1000, 'x');
  std::size_t written = 0;
  int cutLines = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string out = budget.Admit(line);
    written += out.size();
    if (!out.empty() && out != line) ++cutLines;
  }
  EXPECT_EQ(cutLines, 1);
  EXPECT_LE(written, format::kMaxRunBytes);
  // The total stays within one line and 100 bytes of kMaxRunBytes, so the cut line fills most of
  // the room left.
  EXPECT_GT(written, format::kMaxRunBytes - line.size() - 100);
  EXPECT_EQ(budget.Admit("short\n"), "");
}

}  // namespace
