#pragma once
// Whether the tests run under wine, which keeps its files on a Linux file system and answers a
// few of the system's calls otherwise than Windows does.

#include "platform/win32/system.h"

namespace testsupport {

inline bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testsupport
