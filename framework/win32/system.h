#pragma once
// The system's headers for the framework's Windows side. Included last in each of its files: the
// framework declares names that the system's headers define as macros (SendMessage, WM_ENABLE,
// IDOK, ...), so those declarations must come first; the name macros that would rename the
// framework's own functions are dropped, and the system's functions are called by their W names.

#include <windows.h>
// After <windows.h>:
#include <commctrl.h>
#include <dbt.h>
#include <process.h>

#include <string>
#include <string_view>

#undef AppendMenu
#undef DefWindowProc
#undef GetWindowText
#undef LoadIcon
#undef PostMessage
#undef SendMessage
#undef SetWindowText

namespace framework::win32 {

// A NUL-terminated copy of `text` for the system's calls (UTF-16 both).
inline std::wstring Wide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

}  // namespace framework::win32
