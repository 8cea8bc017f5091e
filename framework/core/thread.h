#pragma once
// Threads as the framework sees them: every thread it knows has a CWinThread object that names
// the thread's main window. The application object (CWinApp) is the main thread's.

#include <cstdint>

#include "framework/core/types.h"

class CWnd;

using AFX_THREADPROC = UINT (*)(void*);

inline constexpr int THREAD_PRIORITY_NORMAL = 0;

class CWinThread {
 public:
  CWinThread() = default;
  virtual ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  // The thread's main window: the owner of the message boxes the thread shows.
  CWnd* m_pMainWnd = nullptr;
  // Deleted by the framework when its procedure returns.
  bool m_bAutoDelete = true;
};

// Starts a worker thread at once on `proc(param)`. Its main window is the caller's main window
// (AfxGetMainWnd). The thread ends by itself when the procedure returns, and its thread object is
// then deleted: the returned pointer must not be used after that. Priority, stack size, creation
// flags and security attributes are accepted for the caller's sake; the thread always runs at
// normal priority with the default stack, at once. Answers nullptr when no thread could start.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, void* param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, std::uint32_t flags = 0, void* security = nullptr);

// The calling thread's object: its worker's, the application's on the thread that constructed
// the application object, else nullptr.
CWinThread* AfxGetThread();

// The calling thread's main window, else the application's main window, else nullptr.
CWnd* AfxGetMainWnd();

namespace framework {
// Makes `thread` the calling thread's object (nullptr: none). Used by the application object.
void SetCurrentThreadObject(CWinThread* thread);
}  // namespace framework
