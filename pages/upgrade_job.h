#pragma once
// UpgradeJob and RunUpgrade: the upgrade run that the downloading page starts on a worker thread.
//
// The run downloads the package into the temporary folder, installs it onto the card (which
// removes the older layout's files before it writes the card's manifest, the last change to the
// card) and finally presses Next on the sheet, having first cleared the finish page's success
// flag when something failed. It touches windows only through messages sent to the
// UI thread (status text, progress bar, the press of Next), each applied there in the order sent.

#include <optional>
#include <string>

#include "framework/core/types.h"
#include "platform/held_volume.h"
#include "upgrade/http_client.h"
#include "upgrade/version_check.h"

class CWnd;
class CDownloadingPage;
class CFinishPage;

// Counts the jobs alive in the process, so that the program can wait until every run has ended
// (the worker still deletes files after its press of Next). Part of every UpgradeJob.
class UpgradeJobToken {
 public:
  UpgradeJobToken();
  ~UpgradeJobToken();
  UpgradeJobToken(const UpgradeJobToken&) = delete;
  UpgradeJobToken& operator=(const UpgradeJobToken&) = delete;
};

// Everything the run needs, handed from the page to the worker whole: the worker owns it from
// then on and releases it when the run ends. The windows and pages it names belong to the sheet,
// which stays open until the run has pressed Next (the page keeps the sheet busy until then).
struct UpgradeJob {
  std::u16string driveName;  // the card's drive, such as u"E:"
  CWnd* progressBar = nullptr;
  CWnd* statusLine = nullptr;
  CDownloadingPage* page = nullptr;  // its parent window is the sheet
  CFinishPage* finishPage = nullptr;
  // The package's SHA-256 as the server's manifest names it, when the version check has read
  // that manifest (the run reads it otherwise); the downloaded package must match it before
  // anything is installed.
  upgrade::PackageChecksum packageChecksum;
  // The card's volume, held from the version check on and released before the finish page
  // shows. The check reads the card's manifest through it and the installation writes through
  // it, so that every read and write of the run is of the card chosen; released, the desktop can
  // eject the card.
  platform::HeldVolume card;
  // The page's, not owned: a close of the window during the download stops it through this, and
  // the run then ends quietly (no message box, the partial package removed, the card untouched).
  upgrade::TransferStop* downloadStop = nullptr;
  UpgradeJobToken token;
};

// The worker procedure: takes ownership of the UpgradeJob that `param` points to. Answers 1 when
// the upgrade succeeded, 0 when it failed.
UINT RunUpgrade(void* param);

// The temporary folder of the runs ("<temp path>\Korvane") and the package file in it.
std::u16string UpgradeTempFolder();
std::u16string UpgradePackagePath();

// Waits until no UpgradeJob is left: every run started has ended completely, its files deleted. The
// program calls it before it ends, tests before they clean up after a wizard.
void WaitForUpgradeRuns();
