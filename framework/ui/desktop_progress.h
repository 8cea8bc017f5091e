#pragma once
// The run's progress outside the window, for a user who looks elsewhere while a long run lasts:
// on Windows the window's taskbar button shows the bar (ITaskbarList3) and flashes at the end;
// on Linux the launcher entry of the program's desktop file shows it
// (com.canonical.Unity.LauncherEntry on the session bus, which KDE Plasma and the GNOME docks
// read) and a desktop notification tells of the end (org.freedesktop.Notifications). Nothing the
// window shows depends on it: without a taskbar or a session bus every call does nothing.
// UI thread only. The host's part: framework/qt/desktop_progress.cpp and
// framework/win32/desktop_progress.cpp.

#include <memory>
#include <string_view>

#include "framework/core/types.h"

class CWnd;

namespace framework {

class DesktopProgress {
 public:
  DesktopProgress();
  ~DesktopProgress();
  DesktopProgress(const DesktopProgress&) = delete;
  DesktopProgress& operator=(const DesktopProgress&) = delete;

  // The top-level window whose button or entry shows the run (the sheet attaches itself when
  // its window is made, and detaches before it goes). Calls without a window do nothing. On
  // Windows the taskbar takes calls only once the shell has announced the window's button
  // (the registered message "TaskbarButtonCreated"): until then the latest state waits.
  void Attach(CWnd* window);
  void Detach();
  // The attached window's procedure hands each message here first. True for a message that was
  // meant for the desktop's part (the shell's announcement of the taskbar button), which the
  // window answers no further.
  bool OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // The run is under way, `percent` (0 to 100) done.
  void ShowProgress(int percent);
  // The run has ended. A failed run leaves the taskbar button in its error state; otherwise the
  // progress goes. When the window is not the active one, the user is told: the taskbar button
  // flashes (Windows), or a desktop notification shows `title` and `text` (Linux; when the window
  // is still not active a second later and has not been closed).
  void ShowEnd(bool failed, std::u16string_view title, std::u16string_view text);

  class Host;

 private:
  std::unique_ptr<Host> host_;
};

}  // namespace framework
