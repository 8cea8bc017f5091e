#pragma once
// The system's dialog procedures of dialogs and property pages, which hand the system's
// notifications to the window objects (the DLGPROC form: on x86-64 there is one calling
// convention). Part of the framework's Windows side only.

#include "framework/ui/dialog.h"

namespace framework::win32 {

struct DialogProcedures {
  static INT_PTR Dialog(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static INT_PTR Page(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // What dialogs and pages handle alike (commands, the window's end).
  static INT_PTR Common(host::DialogWindow* dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace framework::win32
