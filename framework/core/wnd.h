#pragma once
// CWnd: a window with a window procedure, bound to the thread that constructed it.
//
// SendMessage runs the procedure on the window's own thread and returns its result: directly
// when the caller is that thread, otherwise as a task on the thread's message queue while the
// caller waits (message_queue.h). Messages one thread sends are therefore applied in the order
// sent. PostMessage queues the message and returns at once; posted messages run after the
// handler that is running now, in the order posted.
//
// A window is destroyed on its own thread. A message still queued for a destroyed window is
// dropped (a send then returns 0). Windows form a tree: a child knows its parent and its control
// id, and a parent finds a child by id (GetDlgItem).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/core/messages.h"
#include "framework/core/types.h"

namespace framework {
class MessageQueue;
}

class CWnd {
 public:
  CWnd();
  // A child window of `parent` with control id `id`.
  CWnd(CWnd* parent, int id);
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Always queues, also from the window's own thread; true when queued.
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Sends WM_SETTEXT with lParam pointing to a NUL-terminated copy of `text`.
  void SetWindowText(std::u16string_view text);
  // Asks the window (WM_GETTEXTLENGTH, WM_GETTEXT), from any thread.
  std::u16string GetWindowText() const;

  CWnd* GetDlgItem(int id) const;
  CWnd* GetParent() const;
  // Moves the window under `parent` (nullptr: no parent); returns the previous parent.
  CWnd* SetParent(CWnd* parent);
  int GetDlgCtrlID() const;
  void SetDlgCtrlID(int id);

  // Returns true when the window was disabled before. Sends WM_ENABLE (wParam: the new state).
  bool EnableWindow(bool enable);
  bool IsWindowEnabled() const;
  // SW_HIDE or SW_SHOW; returns true when the window was visible before. Sends WM_SHOWWINDOW
  // (wParam: shown) when the state changes.
  bool ShowWindow(int command);
  // True when this window and all its parents are shown.
  bool IsWindowVisible() const;
  // The window's own shown state (WS_VISIBLE), whatever its parents' state.
  bool HasVisibleStyle() const { return visible_.load(); }

  // True when the calling thread is the window's thread.
  bool IsOwnThread() const;

  // Runs `task` on the window's thread the way SendMessage runs the procedure (directly, or
  // handed over and waited for) and returns its result; 0 when the window is destroyed first.
  LRESULT RunOnWindowThread(const std::function<LRESULT()>& task);

 protected:
  // The window procedure, always run on the window's thread. Derived windows handle what they
  // know and pass the rest to CWnd::WindowProc (which is DefWindowProc).
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Default handling: keeps the window text (WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH);
  // everything else answers 0.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // Answers WM_GETTEXT for `text`: copies at most wParam - 1 units and a NUL into the buffer that
  // lParam points to; returns the count copied.
  static LRESULT CopyTextForGetText(std::u16string_view text, WPARAM wParam, LPARAM lParam);

  // The text kept by DefWindowProc; use on the window's thread only.
  const std::u16string& StoredText() const { return text_; }

 private:
  std::thread::id thread_;
  std::shared_ptr<framework::MessageQueue> queue_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> visible_{true};
  std::u16string text_;
  // Guarded by the tree lock (wnd.cpp).
  CWnd* parent_ = nullptr;
  int id_ = 0;
  std::vector<CWnd*> children_;
};
