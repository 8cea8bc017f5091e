#include "platform/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/text.h"
#include "platform/win32/system.h"

namespace platform {
namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Each line goes to stderr and to the debugger's output (OutputDebugStringW), where a program
// started from the desktop can be followed with the system's tools; no file is kept.
void LogCause(std::string_view line) {
  try {
    const std::string text = "pelmo-upgrader: " + std::string(line) + "\n";
    const std::u16string wide = Utf8ToUtf16(text);
    std::lock_guard lock(LogMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide.c_str()));
  } catch (...) {
    // The log never fails its caller.
  }
}

std::string LogFilePath() {
  return {};
}

}  // namespace platform
