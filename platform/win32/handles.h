#pragma once
// One owner per kind of system handle: a unique_ptr whose deleter is the kind's own close call.
// Only this folder and the other Windows backends include it.

#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/system.h"

namespace platform::win32 {

// A file or device HANDLE. CreateFileW answers INVALID_HANDLE_VALUE on failure; Own() turns that
// into an empty owner, so an owner holds either a usable handle or nothing.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

inline UniqueHandle Own(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Memory that the system hands out with LocalAlloc (FormatMessageW's text, the security
// services' descriptors and strings): LocalFree.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using UniqueLocal = std::unique_ptr<void, LocalFreer>;

// The system's wide strings are UTF-16 as the program's own: the same units under another type.
inline const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline std::u16string FromWide(std::wstring_view text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

}  // namespace platform::win32
