#pragma once
// The Windows part of DesktopProgress (framework/ui/desktop_progress.h): the window's taskbar
// button through the shell's ITaskbarList3, and FlashWindowEx. The shell takes the button's
// calls only after it has announced the button to the window with the registered message
// "TaskbarButtonCreated" (again after Explorer restarts): the latest state waits until then.
// The seams below let test runs record what the taskbar and the flash are asked.

struct ITaskbarList3;
struct HWND__;

namespace framework::win32 {

// Makes the taskbar object for a window's button (nullptr: no taskbar), the system's
// CLSID_TaskbarList unless a test run puts a recording one in its place.
using TaskbarMaker = ITaskbarList3* (*)();
void SetTaskbarMaker(TaskbarMaker maker);

// Told of each flash of the window's button (test runs record it); nullptr: nobody.
using FlashObserver = void (*)(HWND__* window);
void SetFlashObserver(FlashObserver observer);

}  // namespace framework::win32
