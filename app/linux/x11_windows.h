#pragma once
// Top-level windows of an X display, found by title. Kept apart from the Qt code because the Xlib
// headers define macros (None, Bool, Status, ...) that clash with Qt's names.

#include <cstdint>
#include <functional>
#include <string>

namespace x11_windows {

// Decides whether a window title (UTF-8) is the one looked for.
using TitleMatcher = std::function<bool(const std::string& utf8Title)>;

// Opens the display named by DISPLAY and looks through the top-level windows of every client,
// bottom to top, for a mapped one whose title matches: its _NET_WM_NAME, or WM_NAME when it has
// none. Below a reparenting window manager the client windows inside the frames are examined.
// Answers the window's id, 0 when none matches or no display can be opened. `displayName`
// empty means DISPLAY.
std::uint64_t FindMappedWindow(const TitleMatcher& matches, const std::string& displayName = {});

// Raises the window and gives it the input focus; where a window manager runs it is asked to
// activate the window (_NET_ACTIVE_WINDOW), as it may ignore a focus change made by another
// client. True when the requests reached the server.
bool BringForward(std::uint64_t window, const std::string& displayName = {});

// The window that holds the input focus, 0 for none (for tests).
std::uint64_t FocusedWindow(const std::string& displayName = {});

}  // namespace x11_windows
