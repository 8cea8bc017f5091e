#pragma once
// What the log of causes writes, the same on both hosts: a cause's text made harmless for a
// terminal and a text viewer, the lines of the log file, the bound of a run, and which earlier
// runs a new run keeps. The hosts' log.cpp only read and write the files.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::logformat {

// The file holds this run and the four before it.
constexpr int kKeptRuns = 5;
// A run writes at most this much, its own line and the line that ends a run cut short included,
// so that the whole file stays within kKeptRuns runs of this size.
constexpr std::size_t kMaxRunBytes = 128 * 1024;
// What a new run reads of the file: its end, which holds the runs before this one.
constexpr std::size_t kMaxKeptBytes = (kKeptRuns - 1) * kMaxRunBytes;
constexpr std::string_view kRunMark = "=== run ";

// The text with every control character written as an escape, so that a cause (an entry name
// from the package, a server's text) can neither move a terminal's cursor, change its colours or
// title, nor start a line of its own: C0 and DEL as "\x1b", C1 (U+0080 to U+009F, the 8-bit CSI
// U+009B among them), the line and paragraph separators and the marks that reorder text shown
// (U+202A to U+202E, U+2066 to U+2069) as "\u009b", and bytes that do not form UTF-8 as "\x9b".
// Everything else comes through as it is.
std::string EscapeControls(std::string_view utf8);

// The line a run starts with, "=== run 2026-12-17 12:00:00 pid 4242" and its line end.
std::string RunLine(std::string_view dateTime, unsigned long pid);

// A cause's line in the file, "12:00:01 <text>" and its line end; the text is escaped already.
std::string TimedLine(std::string_view time, std::string_view text);

// The earlier runs to keep of a log whose last bytes are `end` (the whole file when `wholeFile`):
// the last kKeptRuns - 1 runs that lie whole within it, from a run's line on.
std::string_view EarlierRunsToKeep(std::string_view end, bool wholeFile);

// The bytes one run may still write. Admit answers what to write for the next line: the line
// itself while it fits, once the line saying that the run was cut short, then nothing.
class RunBudget {
 public:
  std::string Admit(std::string line);

 private:
  std::size_t written_ = 0;
  bool cutShort_ = false;
};

}  // namespace platform::logformat
