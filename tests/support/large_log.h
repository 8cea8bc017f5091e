#pragma once
// An earlier log of a little over 100 MB at `path`: 1,000 runs of 1,000 lines each, run n under
// "=== run 2026-01-01 12:00:00 pid n". For the tests that the log is cut to its bound without
// being read whole.

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

inline void WriteLargeLog(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  const std::string line = "12:00:00 " + std::string(90, 'x') + "\n";
  for (int run = 0; run < 1000; ++run) {
    out << "=== run 2026-01-01 12:00:00 pid " << run << "\n";
    for (int i = 0; i < 1000; ++i) out << line;
  }
}

}  // namespace testing_support
