#include "app/pelmo_upgrader_app.h"

#include "app/pelmo_upgrader_dlg.h"
#include "app/single_instance.h"
#include "framework/core/messages.h"
#include "framework/qt/qt_services.h"
#include "labels/labels.h"
#include "pages/upgrade_job.h"

CPelmo_UpgraderApp::CPelmo_UpgraderApp() {
  // The command map: the standard Help command goes to the default handler. Its presence gives
  // every page a Help button, which the instruction page hides.
  SetCommandHandler(ID_HELP, [this] { OnHelp(); });
}

BOOL CPelmo_UpgraderApp::InitInstance() {
  // 1. The common controls need no registration here: the framework's controls are ready once
  // its application object exists.
  // 2.
  LoadLabels();
  // 3., 4. Another window with the title: hand it the foreground and end without showing anything.
  const std::u16string title = GetLabel(u"[TITLE]");
  const QString qtTitle = framework::qt::ToQString(title);
  // The lock held from here to the end makes this the one running copy.
  single_instance::InstanceLock instanceLock;
  if (single_instance::BringExistingInstanceForward(qtTitle, instanceLock)) return FALSE;
  // 5.
  CWinAppEx::InitInstance();
  // 6.
  CPelmo_UpgraderDlg sheet(title, nullptr, 0);
  // 7.
  m_pMainWnd = &sheet;
  // Later copies that cannot see this one's window on an X display reach it through here.
  single_instance::InstanceBeacon beacon(qtTitle, [&sheet] { sheet.BringToForeground(); });
  // 8. Finish or Cancel: both end the program the same way.
  sheet.DoModal();
  // 9. The sheet closes only after the run's last press of Next; what the worker still does
  // after it (deleting the package) touches no window, but must end before the program does.
  WaitForUpgradeRuns();
  m_pMainWnd = nullptr;
  // 10.
  return FALSE;
}
