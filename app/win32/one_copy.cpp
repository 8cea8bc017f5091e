#include "app/one_copy.h"

#include <string>

#include "platform/win32/handles.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

// Windows: any top-level window titled like the wizard (the system compares without regard to
// letter case) is the other copy, found with FindWindowW and handed the foreground. Two copies
// started together may both find no window yet: a named mutex of the session, which only the first
// of them creates, decides between them. Its name is made from the caption folded to one letter
// case, so that it matches where the window search matches, and copies whose captions differ (in
// other languages) do not see each other, as with the window search.
struct OneCopyRule::State {
  std::wstring title;
  platform::win32::UniqueHandle mutex;
};

namespace {

// How long a copy that lost the race waits for the winner's window to come up.
constexpr int kWindowWaitMs = 10000;
constexpr int kWindowPollMs = 50;

std::wstring MutexName(const std::wstring& title) {
  std::wstring folded = title;
  if (!folded.empty()) {
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, title.c_str(),
                                     static_cast<int>(title.size()), folded.data(),
                                     static_cast<int>(folded.size()), nullptr, nullptr, 0);
    if (length > 0) folded.resize(static_cast<std::size_t>(length));
  }
  // A backslash would stand for a namespace in the object's name.
  for (wchar_t& c : folded) {
    if (c == L'\\') c = L'_';
  }
  return L"Local\\PelmoUpgrader." + folded;
}

bool BringForward(const std::wstring& title) {
  HWND other = FindWindowW(nullptr, title.c_str());
  if (other == nullptr) return false;
  SetForegroundWindow(other);
  return true;
}

}  // namespace

OneCopyRule::OneCopyRule(std::u16string_view title) : state_(std::make_unique<State>()) {
  state_->title = framework::win32::Wide(title);
}

OneCopyRule::~OneCopyRule() = default;

bool OneCopyRule::AnotherCopyRuns() {
  if (BringForward(state_->title)) return true;
  platform::win32::UniqueHandle mutex(
      CreateMutexW(nullptr, FALSE, MutexName(state_->title).c_str()));
  const DWORD created = GetLastError();
  // Without the mutex (the system refused it) the window search alone decides, as it did.
  if (!mutex || created != ERROR_ALREADY_EXISTS) {
    state_->mutex = std::move(mutex);
    return false;
  }
  // The other copy is starting: its window is brought forward once it is there.
  for (int waited = 0; waited < kWindowWaitMs; waited += kWindowPollMs) {
    if (BringForward(state_->title)) break;
    Sleep(kWindowPollMs);
  }
  return true;
}

void OneCopyRule::AnswerLaterCopies(std::function<void()>) {}

void OneCopyRule::StopAnswering() {}
