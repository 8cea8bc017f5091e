#pragma once
// The single-instance rule as start-up uses it. How another copy is found is the host's:
// app/linux/one_copy.cpp (the X11 window search, then a lock and a local socket:
// app/linux/single_instance.h), app/win32/one_copy.cpp (the system's window search by title).

#include <functional>
#include <memory>
#include <string_view>

class OneCopyRule {
 public:
  // For the copies whose wizard carries the caption `title`.
  explicit OneCopyRule(std::u16string_view title);
  ~OneCopyRule();
  OneCopyRule(const OneCopyRule&) = delete;
  OneCopyRule& operator=(const OneCopyRule&) = delete;

  // True when another copy runs: its window has been asked to come forward and this copy ends
  // without showing anything. False when this copy is the one to run the wizard; it stays so for
  // as long as the rule lives.
  bool AnotherCopyRuns();
  // Until StopAnswering: a later copy that cannot find this one's window asks it to come forward
  // through `bringForward`, run on the UI thread. Nothing where the window search always finds it.
  void AnswerLaterCopies(std::function<void()> bringForward);
  void StopAnswering();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
