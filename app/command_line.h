#pragma once
// The program's command line and its first contact with the display. The wizard takes no
// options; only --help and --version answer, with or without a display.

#include <memory>

class QApplication;

namespace command_line {

// What the arguments ask for: the wizard (no argument), or an answer that ends the program
// before any window exists.
enum class Request { Wizard, Help, Version, Invalid };

Request Parse(int argc, char** argv);

// Prints the answer to a request other than Wizard and gives the exit status: 0 for Help and
// Version (on stdout), 2 for Invalid (what was wrong and the usage line on stderr).
int Answer(Request request, int argc, char** argv);

// The toolkit's application object, made with no argument of the user's. Where no display can be
// opened the toolkit would abort with its own text; instead the label [NO_DISPLAY] goes to stderr
// as one line and the process ends with status 1. Call after LoadLabels, on the main thread.
std::unique_ptr<QApplication> OpenDisplayOrExit(char* program);

// The id of the program's desktop entry (io.github.pelmo.upgrader.desktop).
inline constexpr char kDesktopId[] = "io.github.pelmo.upgrader";

// One identity with the launcher: the desktop entry's id names the program (the desktop file
// name) and its windows (the Wayland app id, the X11 window class), so that a dock shows the
// window under the launcher's icon. OpenDisplayOrExit calls it before the display is opened.
void SetDesktopIdentity();

}  // namespace command_line
