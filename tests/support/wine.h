#pragma once
// For the Windows tests: whether they run under wine, for the few behaviours in which wine is
// known to differ from Windows.

#include <windows.h>

namespace testing_support {

inline bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testing_support
