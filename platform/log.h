#pragma once
// The log of causes: one line for each failure on the way, saying why it failed (the URL and the
// HTTP status or the transfer library's error, the entry and the system's error text, the free
// space against what was needed, why a drive was not taken for a card). What the user sees does
// not change; the lines are for whoever has to find out why.
//
// Every line goes to stderr as "pelmo-upgrader: <line>". When stderr is not a terminal (the
// program was started from a desktop menu), the lines also go to
// $XDG_STATE_HOME/pelmo-upgrader/log (default ~/.local/state/pelmo-upgrader/log), each run under
// a line of its own; the file keeps the last few runs only. Safe to call from any thread; never
// fails its caller.

#include <string>
#include <string_view>

namespace platform {

void LogCause(std::string_view line);

// The log file the lines go to besides stderr, empty when there is none (stderr is a terminal,
// or neither XDG_STATE_HOME nor HOME is set).
std::string LogFilePath();

}  // namespace platform
