#include "app/one_copy.h"

#include <string>

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

// Windows: any top-level window titled like the wizard (the system compares without regard to
// letter case) is the other copy, found with FindWindowW and handed the foreground.
struct OneCopyRule::State {
  std::wstring title;
};

OneCopyRule::OneCopyRule(std::u16string_view title) : state_(std::make_unique<State>()) {
  state_->title = framework::win32::Wide(title);
}

OneCopyRule::~OneCopyRule() = default;

bool OneCopyRule::AnotherCopyRuns() {
  HWND other = FindWindowW(nullptr, state_->title.c_str());
  if (other == nullptr) return false;
  SetForegroundWindow(other);
  return true;
}

void OneCopyRule::AnswerLaterCopies(std::function<void()>) {}

void OneCopyRule::StopAnswering() {}
