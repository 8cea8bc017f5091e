#pragma once
// The application object on Windows and the program's entry.
//
// The program defines one global object of a class derived from CWinAppEx and lets wWinMain
// return AfxWinMain(), which registers the common controls, installs the system's message queue
// and message boxes, calls InitInstance on the main thread, runs the system's message loop only
// when InitInstance answers TRUE, and then calls ExitInstance, whose answer is the exit status.

#include "framework/core/win_app.h"
#include "framework/win32/win32_wnd.h"

class CWinAppEx : public CWinApp {
 public:
  CWinAppEx() = default;
  ~CWinAppEx() override = default;

  // The icon resource `id` (shared, never destroyed), nullptr when missing.
  HICON LoadIcon(UINT id) const;
};

int AfxWinMain();
