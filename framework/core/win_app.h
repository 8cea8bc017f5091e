#pragma once
// CWinApp: the application object, one per process, also the main thread's CWinThread. Its
// m_pMainWnd is the application's main window, which worker threads inherit.

#include "framework/core/thread.h"
#include "framework/core/types.h"

class CWinApp : public CWinThread {
 public:
  // Registers the object as the application and as the calling thread's thread object.
  CWinApp();
  ~CWinApp() override;

  // Called once on the main thread; the answer tells whether a message loop should follow.
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
};

// The application object, or nullptr while none exists.
CWinApp* AfxGetApp();
