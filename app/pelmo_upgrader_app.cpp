#include "app/pelmo_upgrader_app.h"

#include "app/one_copy.h"
#include "app/pelmo_upgrader_dlg.h"
#include "framework/core/messages.h"
#include "labels/labels.h"
#include "pages/upgrade_job.h"

CPelmo_UpgraderApp::CPelmo_UpgraderApp() {
  // The command map: the standard Help command goes to the default handler. Its presence gives
  // every page a Help button, which the instruction page hides.
  SetCommandHandler(ID_HELP, [this] { OnHelp(); });
}

BOOL CPelmo_UpgraderApp::InitInstance() {
  // The common controls are registered by the framework before InitInstance runs (the
  // system's InitCommonControlsEx on Windows; the Qt controls need none).
  // The labels in the user's language.
  LoadLabels();
  // Another window with the title: hand it the foreground and end without showing anything.
  const std::u16string title = GetLabel(u"[TITLE]");
  OneCopyRule oneCopy(title);
  if (oneCopy.AnotherCopyRuns()) return FALSE;
  // The framework's own start.
  CWinAppEx::InitInstance();
  // The wizard sheet with its four pages.
  CPelmo_UpgraderDlg sheet(title, nullptr, 0);
  // The sheet is the main window, and a later copy brings it to the front.
  m_pMainWnd = &sheet;
  oneCopy.AnswerLaterCopies([&sheet] { sheet.BringToForeground(); });
  // Finish or Cancel: both end the program the same way.
  sheet.DoModal();
  oneCopy.StopAnswering();
  // The sheet closes only after the run's last press of Next; what the worker still does
  // after it (deleting the package) touches no window, but must end before the program does.
  WaitForUpgradeRuns();
  m_pMainWnd = nullptr;
  // FALSE: the program ends without a message loop of its own.
  return FALSE;
}
