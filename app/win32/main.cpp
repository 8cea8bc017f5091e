// The program's entry on Windows: the process's safety settings (before anything loads a library
// or touches a drive), the HTTP set-up (before any thread exists), the labels, and the framework's
// start of the application object. A GUI program: no command line is read.

#include "app/pelmo_upgrader_app.h"
#include "app/win32/test_seams.h"
#include "labels/labels.h"
#include "upgrade/http_client.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

namespace {

// Libraries come from System32 only: the program is often run from a Downloads folder, where a
// DLL of a system library's name must never be loaded in its place. The libraries the program
// imports that are not KnownDLLs are delay-loaded (cmake/DelayImports.cmake), so they too are
// looked up through this setting. A Windows 7 without the update that brings the setting still
// drops the current folder from the search. And a drive without a medium (an empty card-reader
// slot) is reported to the program as a failure instead of as the system's "no disk" box.
void SecureProcess() {
  using SetDirectories = BOOL(WINAPI*)(DWORD);
  const FARPROC found =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
  if (found == nullptr || !reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(found))(
                              LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    SetDllDirectoryW(L"");
  }
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  SecureProcess();
  upgrade::InitializeHttp();
  // The application object lives until the process ends, and goes before the label table.
  static CPelmo_UpgraderApp theApp;
  LoadLabels();
  ApplyTestSeams();
  return AfxWinMain();
}
