#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

SystemError LastSystemError() {
  const int code = errno;
  // A failed call that set no code never reads as "Success".
  if (code == 0) return RefusedBecause("the system gave no cause");
  return SystemErrorOf(static_cast<std::uint32_t>(code));
}

SystemError SystemErrorOf(std::uint32_t code) {
  char buffer[256];
  // The GNU strerror_r answers the text, in the buffer or elsewhere.
  return SystemError{code, strerror_r(static_cast<int>(code), buffer, sizeof buffer)};
}

bool IsNotFound(const SystemError& error) {
  return error.code == ENOENT;
}

bool IsNotEmpty(const SystemError& error) {
  return error.code == ENOTEMPTY;
}

bool IsNoSpace(const SystemError& error) {
  return error.code == ENOSPC || error.code == EDQUOT;
}

bool IsMoreData(const SystemError& error) {
  return error.code == EOVERFLOW;
}

}  // namespace platform
