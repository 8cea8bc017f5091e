#pragma once
// An X server of the test's own (Xvfb) and plain X windows made on it, for the tests of the
// single-instance rule and for screenshots. Kept apart from Qt code: the Xlib headers define
// macros that clash with Qt's names.

#include <cstdint>
#include <string>

namespace x11_test {

// Starts Xvfb on a free display number; Name() is empty when it could not start.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& Name() const { return name_; }  // such as ":42"

 private:
  void Start();
  void Stop();
  int pid_ = -1;
  std::string name_;
};

// A top-level window of another client, with WM_NAME and _NET_WM_NAME set to `title`.
class TitledWindow {
 public:
  TitledWindow(const std::string& display, const std::string& title, bool mapped);
  ~TitledWindow();
  TitledWindow(const TitledWindow&) = delete;
  TitledWindow& operator=(const TitledWindow&) = delete;

  std::uint64_t Id() const { return window_; }

 private:
  void* display_ = nullptr;
  std::uint64_t window_ = 0;
};

// The WM_CLASS of `window` as "instance/class", empty when it has none.
std::string WindowClass(const std::string& display, std::uint64_t window);

// Gives the input focus to the root window (no window has it).
void FocusRoot(const std::string& display);

}  // namespace x11_test
