#include "platform/system_error.h"

#include "platform/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/system.h"

namespace platform {

SystemError LastSystemError() {
  const DWORD code = GetLastError();
  // A failed call that set no code never reads as "The operation completed successfully".
  if (code == ERROR_SUCCESS) return RefusedBecause("the system gave no cause");
  return SystemErrorOf(code);
}

SystemError SystemErrorOf(std::uint32_t code) {
  // The system's message in the user's language, as Windows itself words it.
  // WinINet's own codes (12001 to 12999) are worded by its module, when the process has it.
  constexpr DWORD kInternetErrorBase = 12000;
  HMODULE from = nullptr;
  if (code > kInternetErrorBase && code < kInternetErrorBase + 1000) {
    from = GetModuleHandleW(L"wininet.dll");
  }
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          (from != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0),
      from, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const win32::UniqueLocal owned(buffer);
  std::u16string text;
  if (length != 0 && buffer != nullptr) {
    text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  }
  // The messages end in ".\r\n" (Japanese ones in "\u3002\r\n"); the log line ends itself.
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' ||
                           text.back() == u'.' || text.back() == u'\u3002')) {
    text.pop_back();
  }
  if (text.empty()) return SystemError{code, "error " + std::to_string(code)};
  return SystemError{code, Utf16ToUtf8(text)};
}

bool IsNotFound(const SystemError& error) {
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

bool IsNotEmpty(const SystemError& error) {
  return error.code == ERROR_DIR_NOT_EMPTY;
}

bool IsNoSpace(const SystemError& error) {
  return error.code == ERROR_DISK_FULL || error.code == ERROR_HANDLE_DISK_FULL;
}

bool IsMoreData(const SystemError& error) {
  return error.code == ERROR_MORE_DATA;
}

}  // namespace platform
