#pragma once
// The cause of a failed platform call, handed back beside its result: the system's own error
// code and text, read at once where the call failed (errno and strerror on Linux, GetLastError
// and FormatMessageW on Windows). The layers above never read a global error state: whatever
// they log names the cause the call itself handed back.

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

struct SystemError {
  // The system's code (errno or GetLastError); 0 when the platform refused the call itself (a
  // FIFO where a regular file was asked for), and then `text` says why.
  std::uint32_t code = 0;
  std::string text;  // the system's own text ("No space left on device"), without a final stop

  // Whether a cause was recorded at all.
  bool IsSet() const { return code != 0 || !text.empty(); }
};

// The cause the system reports for the call that failed just now on this thread (errno or
// GetLastError, read here). Only for the platform's own files, right after the failed call. A
// call that failed without a code gets a cause that says so, never the system's "success".
SystemError LastSystemError();
// The cause for a known system code.
SystemError SystemErrorOf(std::uint32_t code);
// A cause the platform gives itself, with no system code behind it.
inline SystemError RefusedBecause(std::string text) {
  return SystemError{0, std::move(text)};
}

// What a caller may need to tell apart, on either host.
bool IsNotFound(const SystemError& error);  // nothing of that name, or its folder missing
bool IsNotEmpty(const SystemError& error);  // a folder to be removed still holds something
bool IsNoSpace(const SystemError& error);   // the volume is full
bool IsMoreData(const SystemError& error);  // the reply does not fit the caller's buffer

// Records `error` in `*cause` when a cause is asked for; answers false, for `return Fail(...)`.
inline bool Fail(SystemError* cause, SystemError error) {
  if (cause != nullptr) *cause = std::move(error);
  return false;
}

}  // namespace platform
