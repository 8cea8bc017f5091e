#pragma once
// The log of causes: one line for each failure on the way, saying why it failed (the URL and the
// HTTP status or the transfer library's error, the entry and the system's error text, the free
// space against what was needed, why a drive was not taken for a card). What the user sees does
// not change; the lines are for whoever has to find out why.
//
// Every line goes to stderr as "pelmo-upgrader: <line>", its control characters escaped
// (platform/log_format.h). The lines also go to a file, each run under a line of its own; the file
// keeps the last few runs only, and each run is bounded. On Linux the file is
// $XDG_STATE_HOME/pelmo-upgrader/log (default ~/.local/state/pelmo-upgrader/log), when stderr is
// not a terminal (the program was started from a desktop menu) and the folder is the user's own:
// a link there, or a folder another user made, is not used. On Windows, which gives a GUI program
// no stderr, the file is %LOCALAPPDATA%\Pelmo Upgrader\log.txt, in a folder only the user may
// open, and each line goes to the debugger's output too. Safe to call from any thread; never
// fails its caller.

#include <string>
#include <string_view>

namespace platform {

void LogCause(std::string_view line);

// The log file the lines go to besides stderr when its folder can be used; empty when there is
// none (on Linux: stderr is a terminal, or neither XDG_STATE_HOME nor HOME is set; on Windows:
// LOCALAPPDATA is not set).
std::string LogFilePath();

#ifndef _WIN32
// The folder of the log's file ($XDG_STATE_HOME/pelmo-upgrader, default
// ~/.local/state/pelmo-upgrader), whether or not stderr is a terminal: the user's own folder for
// what must not lie where other users can write first. Made with mode 0700 where missing and
// made private where it is the user's own; empty when neither variable is set or the folder is
// a link or another user's.
std::string OwnStateFolder();
#endif

}  // namespace platform
