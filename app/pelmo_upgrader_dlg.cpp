#include "app/pelmo_upgrader_dlg.h"

#include "app/about_dlg.h"
#include "framework/core/messages.h"
#include "framework/core/string_resource.h"
#include "framework/core/thread.h"
#include "framework/core/win_app.h"
#include "framework/ui/win_app_ex.h"
#include "labels/labels.h"

CPelmo_UpgraderDlg::CPelmo_UpgraderDlg(std::u16string_view caption, CWnd* parent, UINT selectPage)
    : CPropertySheet(caption, parent, selectPage),
      icon_(static_cast<CWinAppEx*>(AfxGetApp())->LoadIcon(IDR_MAINFRAME)) {
  AddPage(&instructionPage);
  AddPage(&driveSelectionPage);
  AddPage(&downloadingPage);
  AddPage(&finishPage);
  // The whole flags word: Wizard97 with a header band, no context help.
  m_psh.dwFlags = kWizardSheetFlags;
  m_psh.idbmHeader = IDB_HEADER;
}

CPelmo_UpgraderDlg::~CPelmo_UpgraderDlg() = default;

BOOL CPelmo_UpgraderDlg::OnInitDialog() {
  // The sheet's own start: the pages and the buttons.
  CPropertySheet::OnInitDialog();
  // The title from the labels.
  SetWindowText(GetLabel(u"[TITLE]"));
  // Only Next on the first page.
  PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
  // The About entry at the end of the system menu.
  if (CMenu* systemMenu = GetSystemMenu(false)) {
    std::u16string aboutText;
    if (LoadStringResource(IDS_ABOUTBOX, aboutText) && !aboutText.empty()) {
      systemMenu->AppendMenu(MF_SEPARATOR);
      systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutText);
    }
  }
  // The icon, large and small.
  SetIcon(icon_, TRUE);
  SetIcon(icon_, FALSE);
  // TRUE: the system sets the focus.
  return TRUE;
}

void CPelmo_UpgraderDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CPropertySheet::OnSysCommand(nID, lParam);
  }
}

LRESULT CPelmo_UpgraderDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYDRAGICON) return reinterpret_cast<LRESULT>(icon_);
  return CPropertySheet::WindowProc(message, wParam, lParam);
}

void CPelmo_UpgraderDlg::BringToForeground() {
  SetForegroundWindow();
}
