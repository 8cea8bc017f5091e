/*
 * Tracks which CWinThread each thread belongs to, through a thread-local pointer, and one
 * process-wide application object. Workers started by AfxBeginThread set their own entry while
 * their procedure runs, and the CWinApp constructor sets the entry of the thread that builds it.
 * AfxGetMainWnd looks at the thread's object first and falls back to the application's window. The
 * application's command map is guarded by a mutex.
 */
#include "framework/core/thread.h"

#include <atomic>
#include <new>
#include <utility>

#include "framework/core/thread_start.h"
#include "framework/core/win_app.h"

namespace {

CWinThread*& CurrentThreadObject() {
  thread_local CWinThread* current = nullptr;
  return current;
}

std::atomic<CWinApp*>& Application() {
  static std::atomic<CWinApp*> app{nullptr};
  return app;
}

// The worker's own object: runs the procedure and goes away with the thread.
class WorkerThread : public CWinThread {
 public:
  WorkerThread(AFX_THREADPROC proc, void* param) : proc_(proc), param_(param) {}
  void Run() {
    CurrentThreadObject() = this;
    proc_(param_);
    CurrentThreadObject() = nullptr;
    // m_bAutoDelete is read only after the procedure returns; when it is set, the object is
    // deleted on the worker, and the pointer AfxBeginThread returned dangles from then on.
    if (m_bAutoDelete) delete this;
  }

 private:
  AFX_THREADPROC proc_;
  void* param_;
};

}  // namespace

CWinThread::~CWinThread() {
  if (CurrentThreadObject() == this) CurrentThreadObject() = nullptr;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, void* param, int /*priority*/, UINT /*stackSize*/,
                           std::uint32_t /*flags*/, void* /*security*/) {
  if (!proc) return nullptr;
  auto* worker = new (std::nothrow) WorkerThread(proc, param);
  if (!worker) return nullptr;
  // Set before the thread starts, so the worker sees the caller's main window from its first
  // instruction.
  worker->m_pMainWnd = AfxGetMainWnd();
  if (!framework::StartDetachedThread([](void* self) { static_cast<WorkerThread*>(self)->Run(); },
                                      worker)) {
    delete worker;
    return nullptr;
  }
  return worker;
}

CWinThread* AfxGetThread() {
  return CurrentThreadObject();
}

CWnd* AfxGetMainWnd() {
  if (CWinThread* thread = CurrentThreadObject(); thread && thread->m_pMainWnd)
    return thread->m_pMainWnd;
  CWinApp* app = Application().load();
  return app ? app->m_pMainWnd : nullptr;
}

namespace framework {
void SetCurrentThreadObject(CWinThread* thread) {
  CurrentThreadObject() = thread;
}
}  // namespace framework

CWinApp::CWinApp() {
  Application().store(this);
  CurrentThreadObject() = this;
}

CWinApp::~CWinApp() {
  CWinApp* self = this;
  // Clears the application pointer only if it still names this object, so an application
  // registered after this one stays.
  Application().compare_exchange_strong(self, nullptr);
}

CWinApp* AfxGetApp() {
  return Application().load();
}

void CWinApp::SetCommandHandler(UINT id, std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(commandsMutex_);
  if (handler) {
    commands_[id] = std::move(handler);
  } else {
    commands_.erase(id);
  }
}

bool CWinApp::HasCommandHandler(UINT id) const {
  std::lock_guard<std::mutex> lock(commandsMutex_);
  return commands_.count(id) != 0;
}

bool CWinApp::OnCmdMsg(UINT id) {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(commandsMutex_);
    auto found = commands_.find(id);
    if (found == commands_.end()) return false;
    // Copied out rather than referenced, so the call below runs without the lock and stays valid
    // even if the handler erases or replaces its own entry.
    handler = found->second;
  }
  handler();
  return true;
}
