#include "framework/win32/desktop_progress.h"

#include <algorithm>

#include "framework/ui/desktop_progress.h"
#include "framework/win32/win32_wnd.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"
// After the system's headers:
#include <objbase.h>
#include <shobjidl.h>

namespace framework {
namespace {

ITaskbarList3* SystemTaskbar() {
  ITaskbarList3* taskbar = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&taskbar)))) {
    return nullptr;
  }
  return taskbar;
}

framework::win32::TaskbarMaker taskbarMaker = SystemTaskbar;
framework::win32::FlashObserver flashObserver = nullptr;

UINT TaskbarButtonCreated() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

}  // namespace

class DesktopProgress::Host {
 public:
  ~Host() { Detach(); }

  void Attach(CWnd* window) {
    Detach();
    hwnd_ = HwndOf(window);
    if (hwnd_ == nullptr) return;
    // The UI thread's apartment for the shell's object, unless the thread has one already.
    comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // An elevated program hears the shell, at a lower integrity level, only so.
    ChangeWindowMessageFilterEx(hwnd_, TaskbarButtonCreated(), MSGFLT_ALLOW, nullptr);
  }

  void Detach() {
    // The button goes with the window; nothing is asked of it any more.
    if (taskbar_ != nullptr) {
      taskbar_->Release();
      taskbar_ = nullptr;
    }
    if (comInitialised_) CoUninitialize();
    comInitialised_ = false;
    hwnd_ = nullptr;
    state_ = TBPF_NOPROGRESS;
    percent_ = 0;
  }

  bool OnWindowMessage(UINT message) {
    if (hwnd_ == nullptr || message == 0 || message != TaskbarButtonCreated()) return false;
    // A new button (or the shell's again): a fresh object, and the latest state shown on it.
    if (taskbar_ != nullptr) taskbar_->Release();
    taskbar_ = taskbarMaker != nullptr ? taskbarMaker() : nullptr;
    if (taskbar_ != nullptr && FAILED(taskbar_->HrInit())) {
      taskbar_->Release();
      taskbar_ = nullptr;
    }
    Apply(true);
    return true;
  }

  void ShowProgress(int percent) {
    if (hwnd_ == nullptr) return;
    percent = std::clamp(percent, 0, 100);
    const bool changed = state_ != TBPF_NORMAL || percent != percent_;
    state_ = TBPF_NORMAL;
    percent_ = percent;
    if (changed) Apply(false);
  }

  void ShowEnd(bool failed) {
    if (hwnd_ == nullptr) return;
    // A failed run keeps its bar, red; a finished one shows none.
    state_ = failed ? TBPF_ERROR : TBPF_NOPROGRESS;
    Apply(false);
    if (GetForegroundWindow() == hwnd_) return;
    // The button flashes until the window comes to the front.
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = hwnd_;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
    if (flashObserver != nullptr) flashObserver(hwnd_);
  }

 private:
  // Shows the state on the button, once the shell has announced it. `announced`: the button is
  // new, so the whole state goes to it.
  void Apply(bool announced) {
    if (taskbar_ == nullptr) return;
    if (announced || state_ != shownState_) taskbar_->SetProgressState(hwnd_, state_);
    shownState_ = state_;
    if (state_ != TBPF_NOPROGRESS) taskbar_->SetProgressValue(hwnd_, percent_, 100);
  }

  HWND hwnd_ = nullptr;
  bool comInitialised_ = false;
  ITaskbarList3* taskbar_ = nullptr;
  TBPFLAG state_ = TBPF_NOPROGRESS;
  TBPFLAG shownState_ = TBPF_NOPROGRESS;
  int percent_ = 0;
};

DesktopProgress::DesktopProgress() : host_(std::make_unique<Host>()) {}
DesktopProgress::~DesktopProgress() = default;

void DesktopProgress::Attach(CWnd* window) {
  host_->Attach(window);
}
void DesktopProgress::Detach() {
  host_->Detach();
}
bool DesktopProgress::OnWindowMessage(UINT message, WPARAM, LPARAM) {
  return host_->OnWindowMessage(message);
}
void DesktopProgress::ShowProgress(int percent) {
  host_->ShowProgress(percent);
}
void DesktopProgress::ShowEnd(bool failed, std::u16string_view, std::u16string_view) {
  // The taskbar has no text of its own: the button's state and its flashing tell of the end.
  host_->ShowEnd(failed);
}

}  // namespace framework

namespace framework::win32 {

void SetTaskbarMaker(TaskbarMaker maker) {
  taskbarMaker = maker;
}

void SetFlashObserver(FlashObserver observer) {
  flashObserver = observer;
}

}  // namespace framework::win32
