#pragma once
// The Windows part of CPropertySheet (framework/ui/property_sheet.h): the system's property sheet
// (comctl32's PropertySheetW) in the Wizard97 manner, its header picture and watermark loaded
// at the display's scale (PSH_USEHBMHEADER, PSH_USEHBMWATERMARK). The buttons are the system's,
// each with a window object once the system has made the sheet. PSM_SETWIZBUTTONS and
// PSM_PRESSBUTTON go on to the sheet's window. The sheet's window procedure is the system's,
// with the framework's in front of it for WM_SYSCOMMAND, WM_CLOSE and the header picture.

#include <memory>
#include <vector>

#include "framework/ui/menu.h"
#include "framework/win32/control_windows.h"
#include "framework/win32/win32_wnd.h"

struct HBITMAP__;
class CPropertySheet;

namespace framework::win32 {
struct DialogProcedures;
struct SheetProcedures;

// Told the size of the header picture each time the sheet draws it whole over the system's
// painting (test runs report it); nullptr: nobody.
using HeaderDrawnObserver = void (*)(int width, int height);
void SetHeaderDrawnObserver(HeaderDrawnObserver observer);
}  // namespace framework::win32

namespace framework::host {

class SheetWindow : public CWin32Wnd {
 protected:
  SheetWindow() = default;
  ~SheetWindow() override;

  // Runs the system's sheet modally (CPropertySheet::DoModal).
  INT_PTR RunModal();
  // Asks the system's sheet for its current page.
  int ActiveIndex() const;
  // The window's system menu (CPropertySheet::GetSystemMenu).
  CMenu* SystemMenu(BOOL revert);
  // A system command that no busy page holds: the system's handling.
  void SystemCommand(UINT nID, LPARAM lParam);
  // PSM_SETWIZBUTTONS and PSM_PRESSBUTTON go to the sheet's window.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  friend struct framework::win32::DialogProcedures;
  friend struct framework::win32::SheetProcedures;
  CPropertySheet& Sheet();
  const CPropertySheet& Sheet() const;
  // Takes the sheet's window when the system has made it (once per run) and runs OnInitDialog.
  void AttachSheet(HWND hwnd);
  void DetachSheet();
  // WM_CLOSE: held while a page is busy (true), else the system's.
  bool HoldCloseWhileBusy();
  // After the system has painted the sheet: the header picture, where it is larger than the
  // system draws it, whole (wine draws at most 49 x 49 pixels of it), with a title that would
  // run under it written again, wrapped left of it.
  void DrawHeaderPicture();

  CMenu systemMenu_;
  std::vector<std::unique_ptr<CControlWnd>> buttons_;
  void* systemProcedure_ = nullptr;     // the system's window procedure of the sheet
  HBITMAP__* headerPicture_ = nullptr;  // the header picture while the sheet runs
  bool systemHandling_ = false;         // set by SystemCommand: the system handles the command
};

}  // namespace framework::host
