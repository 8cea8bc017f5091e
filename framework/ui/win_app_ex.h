#pragma once
// CWinAppEx: the application object. The program defines one global object of a class derived
// from CWinAppEx and lets its entry return AfxWinMain (the host's application.h), which installs
// the host's services, calls InitInstance on the main thread, runs the host's event loop only
// when InitInstance answers TRUE, and then calls ExitInstance, whose answer becomes the exit
// status. Under Qt main() returns AfxWinMain(argc, argv), which also makes the Qt application
// (framework/qt/); on Windows wWinMain returns AfxWinMain(), which also registers the common
// controls (framework/win32/).

#include "application.h"
#include "framework/core/types.h"

class CWinAppEx : public framework::host::Application {
 public:
  CWinAppEx();
  ~CWinAppEx() override;

  // The icon resource `id`, nullptr when missing; it lives as long as the program. Call on the
  // main thread.
  HICON LoadIcon(UINT id) const;
};
