/*
 * Binds framework windows to system windows on the UI thread. A task queue rides on a message-only
 * window: Post stores the task under a mutex and posts one message, and the window's procedure
 * takes and runs one task per message. InstallWin32Services makes that queue the framework's and
 * routes message boxes to MessageBoxW, once per process; every CWin32Wnd calls it through its
 * Win32Binding base, which is constructed before its CWnd base. CWin32Wnd hands enabling, showing,
 * text and icons to its HWND and falls back to the core handling without one. FitStaticTextHeight
 * grows a wrapping static control to its measured text height.
 */
#include "framework/win32/win32_wnd.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/core/message_box.h"
#include "framework/core/message_queue.h"
#include "framework/core/messages.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

namespace framework::win32 {
namespace {

// The message the queue's window answers by running one task; the WM_APP range keeps it apart from
// the system's own messages.
constexpr UINT kRunTask = WM_APP + 0x2A1;

// The UI thread's queue: each task is matched by one message posted to a message-only window of
// the thread, whose procedure runs the task at the front. The system delivers posted messages in
// order, and also inside the modal loops of the property sheet and of message boxes.
class SystemMessageQueue : public MessageQueue {
 public:
  // The queue of the calling thread, or nullptr when its window cannot be made: a queue without
  // its window would lose every task posted to it.
  static std::shared_ptr<SystemMessageQueue> Create() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = ModuleHandle();
    windowClass.lpszClassName = L"PelmoUpgraderTasks";
    // A class already registered by an earlier call is reused, not treated as a failure.
    if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return nullptr;
    }
    // The HWND_MESSAGE parent makes a message-only window, never shown, that exists only to
    // receive the posted messages.
    UniqueWindow window(CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, ModuleHandle(), nullptr));
    if (!window) return nullptr;
    auto queue = std::make_shared<SystemMessageQueue>(std::move(window));
    // The procedure finds the queue through GWLP_USERDATA; until this is set it reads 0 and runs
    // nothing.
    SetWindowLongPtrW(queue->window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
    return queue;
  }

  explicit SystemMessageQueue(UniqueWindow window) : window_(std::move(window)) {}

  void Post(std::function<void()> task) override {
    {
      // The lock covers only the deque, so any thread may Post; the message is posted after it is
      // released.
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    // One message per task keeps the number of messages equal to the number of tasks, and in-order
    // delivery keeps the tasks first in, first out.
    PostMessageW(window_.get(), kRunTask, 0, 0);
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunTask) {
      auto* queue = reinterpret_cast<SystemMessageQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (queue != nullptr) queue->RunOne();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void RunOne() {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      // A message that finds no task does nothing.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock, so it can Post more tasks without deadlocking on the
    // non-recursive mutex.
    task();
  }

  UniqueWindow window_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

int ShowSystemMessageBox(CWnd* owner, std::u16string_view text, std::u16string_view caption,
                         UINT type) {
  // An owner with no HWND gives nullptr, so the box has no owner.
  return MessageBoxW(HwndOf(owner), Wide(text).c_str(), Wide(caption).c_str(), type);
}

}  // namespace

HINSTANCE ModuleHandle() {
  return GetModuleHandleW(nullptr);
}

bool InstallWin32Services() {
  // The static is initialised once and thread-safely; a failure is remembered too, so later calls
  // do not retry.
  static const bool installed = [] {
    std::shared_ptr<SystemMessageQueue> queue = SystemMessageQueue::Create();
    if (queue == nullptr) return false;
    InstallMessageQueue(std::move(queue));
    SetMessageBoxPresenter(ShowSystemMessageBox);
    return true;
  }();
  return installed;
}

Win32Binding::Win32Binding() {
  InstallWin32Services();
}

}  // namespace framework::win32

HWND HwndOf(const CWnd* window) {
  // A null pointer, or a CWnd that is not a CWin32Wnd, yields nullptr.
  const auto* own = dynamic_cast<const CWin32Wnd*>(window);
  return own != nullptr ? own->GetSafeHwnd() : nullptr;
}

LRESULT CWin32Wnd::SendToHwnd(UINT message, WPARAM wParam, LPARAM lParam) const {
  return hwnd_ != nullptr ? SendMessageW(hwnd_, message, wParam, lParam) : 0;
}

LRESULT CWin32Wnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd_ == nullptr) return CWnd::WindowProc(message, wParam, lParam);
  switch (message) {
    case WM_ENABLE:
      ::EnableWindow(hwnd_, wParam != 0);
      return 0;
    case WM_SHOWWINDOW:
      ::ShowWindow(hwnd_, wParam != 0 ? SW_SHOW : SW_HIDE);
      return 0;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_SETICON:
      return SendToHwnd(message, wParam, lParam);
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}

HICON CWin32Wnd::SetIcon(HICON icon, BOOL bigIcon) {
  // A big icon, or clearing with nullptr, is sent as given.
  if (bigIcon || icon == nullptr) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
  }
  // LR_COPYFROMRESOURCE takes the resource's image at the small-icon size; if the copy fails, the
  // original icon is sent instead.
  framework::win32::UniqueIcon small(
      static_cast<HICON>(CopyImage(icon, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                   GetSystemMetrics(SM_CYSMICON), LR_COPYFROMRESOURCE)));
  const LPARAM given = reinterpret_cast<LPARAM>(small ? small.get() : icon);
  const auto previous = reinterpret_cast<HICON>(SendMessage(WM_SETICON, ICON_SMALL, given));
  // The copy given before is no longer the window's.
  if (small) smallIcon_ = std::move(small);
  return previous;
}

void CWin32Wnd::BeginWaitCursor() {
  waitCursor_ = true;
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void CWin32Wnd::EndWaitCursor() {
  // Without an earlier BeginWaitCursor the cursor is left alone.
  if (!waitCursor_) return;
  waitCursor_ = false;
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

bool CWin32Wnd::SetForegroundWindow() {
  return hwnd_ != nullptr && ::SetForegroundWindow(hwnd_) != FALSE;
}

void FitStaticTextHeight(HWND hwnd) {
  if (hwnd == nullptr) return;
  wchar_t className[16] = {};
  // Names longer than the 16-character buffer come back truncated and cannot match "Static"; the
  // comparison ignores case.
  if (GetClassNameW(hwnd, className, 16) == 0 || lstrcmpiW(className, L"Static") != 0) return;
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  // Only left-aligned, wrapping statics wrap their text.
  if ((style & SS_TYPEMASK) != SS_LEFT) return;
  RECT bounds{};
  GetWindowRect(hwnd, &bounds);
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  const int length = GetWindowTextLengthW(hwnd);
  // The extra character is room for the NUL that GetWindowTextW writes; resize then drops it.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  const framework::win32::WindowDC context(hwnd);
  if (context.get() == nullptr) return;
  HGDIOBJ previous =
      SelectObject(context.get(), reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
  // With DT_CALCRECT, DrawTextW only measures: at a fixed width and bottom 0 it sets bottom to the
  // wrapped height, e.g. three 16-pixel lines give 48.
  RECT needed{0, 0, width, 0};
  UINT format = DT_CALCRECT | DT_WORDBREAK | DT_LEFT;
  if ((style & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
  DrawTextW(context.get(), text.c_str(), length, &needed, format);
  SelectObject(context.get(), previous);
  // For example, a 32-pixel-tall control that needs 48 grows to 48, while one that needs less
  // keeps its height.
  if (needed.bottom > height) {
    SetWindowPos(hwnd, nullptr, 0, 0, width, needed.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}
