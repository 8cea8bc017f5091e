#pragma once
// CWinApp: the application object, one per process, also the main thread's CWinThread. Its
// m_pMainWnd is the application's main window, which worker threads inherit.

#include <functional>
#include <map>
#include <mutex>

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

  // The command map: a handler per command id (such as ID_HELP).
  void SetCommandHandler(UINT id, std::function<void()> handler);
  bool HasCommandHandler(UINT id) const;
  // Runs the handler for `id`; false when there is none.
  bool OnCmdMsg(UINT id);

  // The framework's default Help handler. The program ships no help content: it does nothing.
  void OnHelp() {}

 private:
  mutable std::mutex commandsMutex_;
  std::map<UINT, std::function<void()>> commands_;
};

// The application object, or nullptr while none exists.
CWinApp* AfxGetApp();
