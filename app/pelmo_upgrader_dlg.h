#pragma once
// The wizard sheet: the program's only window, holding the four pages in their order.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/ui/property_sheet.h"
#include "framework/ui/win_app_ex.h"
#include "pages/downloading_page.h"
#include "pages/drive_selection_page.h"
#include "pages/finish_page.h"
#include "pages/instruction_page.h"

inline constexpr unsigned IDR_MAINFRAME = 101;    // the window icon
inline constexpr unsigned IDB_HEADER = 132;       // the header picture
inline constexpr unsigned IDS_ABOUTBOX = 102;     // the system-menu item's text
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;  // its command number
inline constexpr std::uint32_t kWizardSheetFlags = 0x3088028;

class CPelmo_UpgraderDlg : public CPropertySheet {
 public:
  CPelmo_UpgraderDlg(std::u16string_view caption, CWnd* parent = nullptr, UINT selectPage = 0);
  ~CPelmo_UpgraderDlg() override;

  // Raises the window and gives it the focus (asked for by a second copy of the program).
  void BringToForeground();

  CInstructionPage instructionPage;
  CDriveSelectionPage driveSelectionPage;
  CDownloadingPage downloadingPage;
  CFinishPage finishPage;

 protected:
  BOOL OnInitDialog() override;
  // The About item opens the About box; every other command is the sheet's.
  void OnSysCommand(UINT nID, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  HICON icon_;
};
