#pragma once
// CWin32Wnd: the base of every window that is a system window. The window object keeps the
// framework's side (procedure, thread, tree of children, see framework/core/wnd.h); its HWND is
// what the user sees. The object is bound to the UI thread, whose message queue is the system's:
// a message another thread sends or posts to the object arrives there as a posted system message
// (InstallWin32Services). Enabling, showing, the text and the icon go to the HWND.

#include <memory>
#include <string>

#include "framework/core/wnd.h"
#include "framework/win32/owners.h"

struct HWND__;
struct HICON__;
struct HINSTANCE__;
using HWND = HWND__*;
using HICON = HICON__*;
using HINSTANCE = HINSTANCE__*;

namespace framework::win32 {

// On the first call (the UI thread: AfxWinMain, or the first window made): the thread's message
// queue becomes the system's, and message boxes become the system's MessageBoxW. Idempotent.
// False when the thread's message window cannot be made: nothing is installed then.
bool InstallWin32Services();

// The program's module, which holds every resource.
HINSTANCE ModuleHandle();

// Installs the services before the CWnd part of a window binds to its thread's queue.
struct Win32Binding {
  Win32Binding();
};

}  // namespace framework::win32

class CWin32Wnd : private framework::win32::Win32Binding, public CWnd {
 public:
  CWin32Wnd() = default;
  CWin32Wnd(CWnd* parent, int id) : CWnd(parent, id) {}
  ~CWin32Wnd() override = default;

  // The system window, nullptr while there is none.
  HWND GetSafeHwnd() const { return hwnd_; }
  // Sends WM_SETICON (ICON_BIG or ICON_SMALL); answers the previous icon. A small icon loaded
  // from a resource is given as the resource's own picture for the small icon's size at the
  // display's scale (a copy the window holds), not as the big one shrunk.
  HICON SetIcon(HICON icon, BOOL bigIcon);
  // The busy cursor over the window until EndWaitCursor.
  void BeginWaitCursor();
  void EndWaitCursor();
  // Asks the system to bring the window to the foreground.
  bool SetForegroundWindow();

 protected:
  // Makes `hwnd` this window's system window (nullptr: none any longer).
  void AttachHwnd(HWND hwnd) { hwnd_ = hwnd; }
  // WM_ENABLE and WM_SHOWWINDOW enable and show the HWND; WM_SETTEXT, WM_GETTEXT,
  // WM_GETTEXTLENGTH and WM_SETICON are the HWND's. Without an HWND: the core's handling.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Sends the message to the HWND itself (0 without one).
  LRESULT SendToHwnd(UINT message, WPARAM wParam, LPARAM lParam) const;

 private:
  HWND hwnd_ = nullptr;
  bool waitCursor_ = false;
  framework::win32::UniqueIcon smallIcon_;
};

// The system window of `window`, nullptr for a window that has none.
HWND HwndOf(const CWnd* window);

// Makes a left-aligned, wrapping static text control tall enough for its text as wrapped at its
// width, so that a font wider than the template's does not cut the text off. The control keeps
// its position and width and never shrinks; any other control is left as it is. UI thread.
void FitStaticTextHeight(HWND control);
