/*
 * Implements CWnd's cross-thread messaging and its window tree. A send from another thread wraps
 * the work in a task posted to the window's queue, then blocks on a shared SendSlot until that
 * task finishes it. The window's shared alive_ flag is cleared in the destructor, which lets
 * queued tasks skip a window that is gone. Parent, child and id links all sit behind one
 * process-wide mutex, while the enabled and visible flags are atomics.
 */
#include "framework/core/wnd.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "framework/core/message_queue.h"

namespace {

// One lock for the window tree (parents, children, ids): changes are rare and short.
std::mutex& TreeMutex() {
  static std::mutex mutex;
  return mutex;
}

// The waiting side of a send to another thread.
struct SendSlot {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  LRESULT result = 0;

  void Finish(LRESULT value) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Only the first Finish counts: the task finishes with its result, and the later Finish(0)
      // from the SendCompletion destructor is ignored.
      if (done) return;
      done = true;
      result = value;
    }
    finished.notify_all();
  }
  LRESULT Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wake-ups and a Finish that ran before the wait began.
    finished.wait(lock, [this] { return done; });
    return result;
  }
};

// Held by the queued task: releases the sender with 0 if the task is destroyed without running.
struct SendCompletion {
  explicit SendCompletion(std::shared_ptr<SendSlot> waiting) : slot(std::move(waiting)) {}
  SendCompletion(const SendCompletion&) = delete;
  SendCompletion& operator=(const SendCompletion&) = delete;
  // If the queue destroys the task without running it, the last SendCompletion goes with it, and
  // this releases the sender with 0 instead of leaving it blocked forever.
  ~SendCompletion() { slot->Finish(0); }
  std::shared_ptr<SendSlot> slot;
};

}  // namespace

CWnd::CWnd()
    : thread_(std::this_thread::get_id()),
      queue_(framework::CurrentMessageQueue()),
      alive_(std::make_shared<std::atomic<bool>>(true)) {}

CWnd::CWnd(CWnd* parent, int id) : CWnd() {
  SetParent(parent);
  SetDlgCtrlID(id);
}

CWnd::~CWnd() {
  alive_->store(false);
  std::lock_guard<std::mutex> lock(TreeMutex());
  if (parent_) {
    auto& siblings = parent_->children_;
    // Unlinks from the parent and orphans the children, so no tree walk reaches this object after
    // it is gone.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  for (CWnd* child : children_) child->parent_ = nullptr;
}

bool CWnd::IsOwnThread() const {
  return std::this_thread::get_id() == thread_;
}

LRESULT CWnd::RunOnWindowThread(const std::function<LRESULT()>& task) {
  if (IsOwnThread()) return task();
  auto slot = std::make_shared<SendSlot>();
  auto completion = std::make_shared<SendCompletion>(slot);
  // `task` lives in this frame until the slot is finished.
  queue_->Post([alive = alive_, completion, &task] {
    LRESULT result = 0;
    // A window destroyed before the task runs is not touched, and the sender gets 0.
    if (alive->load()) result = task();
    completion->slot->Finish(result);
  });
  // Drops this frame's reference so the queued task holds the only one; then the task's
  // destruction alone can release the wait.
  completion.reset();
  return slot->Wait();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsOwnThread()) return WindowProc(message, wParam, lParam);
  return RunOnWindowThread([&] { return WindowProc(message, wParam, lParam); });
}

bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  queue_->Post([this, alive = alive_, message, wParam, lParam] {
    if (alive->load()) WindowProc(message, wParam, lParam);
  });
  return true;
}

void CWnd::SetWindowText(std::u16string_view text) {
  std::u16string copy(text);
  // The copy keeps the text alive and NUL-terminated for the whole send, which blocks until the
  // procedure has read it.
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str()));
}

std::u16string CWnd::GetWindowText() const {
  auto* self = const_cast<CWnd*>(this);
  LRESULT length = self->SendMessage(WM_GETTEXTLENGTH);
  if (length <= 0) return {};
  // One unit more than the length for the terminating NUL: for a length of 5 the buffer holds 6,
  // so WM_GETTEXT can copy all 5.
  std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
  LRESULT copied =
      self->SendMessage(WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  // Clamped because the text may change between the two sends; the size never exceeds the first
  // length and never drops below zero.
  buffer.resize(static_cast<std::size_t>(std::clamp<LRESULT>(copied, 0, length)));
  return buffer;
}

CWnd* CWnd::GetDlgItem(int id) const {
  std::lock_guard<std::mutex> lock(TreeMutex());
  for (CWnd* child : children_) {
    if (child->id_ == id) return child;
  }
  return nullptr;
}

CWnd* CWnd::GetParent() const {
  std::lock_guard<std::mutex> lock(TreeMutex());
  return parent_;
}

CWnd* CWnd::SetParent(CWnd* parent) {
  std::lock_guard<std::mutex> lock(TreeMutex());
  CWnd* previous = parent_;
  if (previous) {
    auto& siblings = previous->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parent_ = parent;
  if (parent) parent->children_.push_back(this);
  return previous;
}

int CWnd::GetDlgCtrlID() const {
  std::lock_guard<std::mutex> lock(TreeMutex());
  return id_;
}

void CWnd::SetDlgCtrlID(int id) {
  std::lock_guard<std::mutex> lock(TreeMutex());
  id_ = id;
}

bool CWnd::EnableWindow(bool enable) {
  bool wasEnabled = enabled_.exchange(enable);
  if (wasEnabled != enable) SendMessage(WM_ENABLE, enable ? 1 : 0);
  // Returns the previous disabled state, so disabling an enabled window returns false.
  return !wasEnabled;
}

bool CWnd::IsWindowEnabled() const {
  return enabled_.load();
}

bool CWnd::ShowWindow(int command) {
  bool show = command != SW_HIDE;
  bool wasVisible = visible_.exchange(show);
  if (wasVisible != show) SendMessage(WM_SHOWWINDOW, show ? 1 : 0);
  return wasVisible;
}

bool CWnd::IsWindowVisible() const {
  std::lock_guard<std::mutex> lock(TreeMutex());
  // Walks up the parents under the tree lock; one hidden ancestor makes the window invisible.
  for (const CWnd* window = this; window; window = window->parent_) {
    if (!window->visible_.load()) return false;
  }
  return true;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::CopyTextForGetText(std::u16string_view text, WPARAM wParam, LPARAM lParam) {
  auto* buffer = reinterpret_cast<char16_t*>(lParam);
  if (!buffer || wParam == 0) return 0;
  // Leaves room for the NUL: with wParam 4 and the text "hello", the three units "hel" are copied
  // and 3 is returned.
  const std::size_t count = std::min<std::size_t>(text.size(), wParam - 1);
  std::copy_n(text.data(), count, buffer);
  buffer[count] = u'\0';
  return static_cast<LRESULT>(count);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      // A null lParam clears the text.
      text_ = text ? std::u16string(text) : std::u16string();
      return TRUE;
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(text_.size());
    case WM_GETTEXT:
      return CopyTextForGetText(text_, wParam, lParam);
    default:
      return 0;
  }
}
