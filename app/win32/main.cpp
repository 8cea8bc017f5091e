// The program's entry on Windows: the HTTP set-up (before any thread exists), the labels, and the
// framework's start of the application object. A GUI program: no command line is read.

#include "app/pelmo_upgrader_app.h"
#include "app/win32/test_seams.h"
#include "labels/labels.h"
#include "upgrade/http_client.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  upgrade::InitializeHttp();
  // The application object lives until the process ends, and goes before the label table.
  static CPelmo_UpgraderApp theApp;
  LoadLabels();
  ApplyTestSeams();
  return AfxWinMain();
}
