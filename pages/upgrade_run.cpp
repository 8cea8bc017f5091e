#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/core/message_box.h"
#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "framework/core/wnd.h"
#include "labels/labels.h"
#include "pages/downloading_page.h"
#include "pages/finish_page.h"
#include "pages/upgrade_job.h"
#include "platform/files.h"
#include "platform/sleep_guard.h"
#include "platform/temp.h"
#include "upgrade/package_download.h"
#include "upgrade/package_install.h"
#include "upgrade/version_check.h"

namespace {

// UpgradeJobs alive: a run's job lives until the very end of the run.
std::mutex jobsMutex;
std::condition_variable jobsReleased;
int jobsAlive = 0;

void ShowRunMessage(std::u16string_view key) {
  MessageBoxW(AfxGetMainWnd(), GetLabel(key), GetLabel(u"[TITLE]"), MB_OK);
}

// The last thing the run does to any window: the sheet leaves the downloading page for the finish
// page, whose activation has run when the send returns. The sheet ends the page's busy state as
// it handles the press, so that the wizard can close from then on.
void PressNext(const UpgradeJob& job) {
  job.page->GetParent()->SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT, 0);
}

}  // namespace

std::u16string UpgradeTempFolder() {
  return platform::GetTempPath() + u"\\Korvane";
}

std::u16string UpgradePackagePath() {
  return UpgradeTempFolder() + u"\\" + u"zulp.zip";
}

UpgradeJobToken::UpgradeJobToken() {
  std::lock_guard lock(jobsMutex);
  ++jobsAlive;
}

UpgradeJobToken::~UpgradeJobToken() {
  std::lock_guard lock(jobsMutex);
  --jobsAlive;
  jobsReleased.notify_all();
}

UINT RunUpgrade(void* param) {
  std::unique_ptr<UpgradeJob> job(static_cast<UpgradeJob*>(param));

  // The temporary folder; it may exist already, and if it cannot be made the download fails.
  const std::u16string tempFolder = UpgradeTempFolder();
  platform::CreateDirectory(tempFolder);
  // The status line says the download is under way.
  job->statusLine->SetWindowText(GetLabel(u"[DOWNLOAD_MSG_DL]"));
  // Where the package goes.
  const std::u16string packagePath = UpgradePackagePath();
  // The download, checked against the manifest's digest: a card without a manifest was not
  // checked against the server, whose manifest is then read first, and a manifest that cannot be
  // read fails the run as a failed download. A failed download has removed what it wrote. The
  // installation reads the very file that was downloaded (and checked), whatever happens to its
  // name meanwhile.
  platform::TempFile package;
  if (!upgrade::LearnPackageChecksum(&job->packageChecksum, job->downloadStop) ||
      !DownloadPackage(*job->progressBar, packagePath, job->packageChecksum.sha256, &package,
                       job->downloadStop)) {
    job->card.Release();
    // Stopped because the window is closing: the user has asked for no more, so no message.
    const bool stopped = job->downloadStop != nullptr && job->downloadStop->IsStopped();
    if (!stopped) ShowRunMessage(u"[ERROR_DOWNLOAD]");
    job->finishPage->SetSuccess(false);
    PressNext(*job);
    return 0;
  }
  // The installation onto the card, under its status line. From here until the card is complete the
  // system must not sleep.
  job->statusLine->SetWindowText(GetLabel(u"[EXTRACT_MSG]"));
  // The installation also clears the older layout's files away, before it writes the card's
  // manifest: the manifest is the last change the run makes to the card.
  std::optional<platform::SleepGuard> awake(std::in_place);
  if (InstallPackage(package.OpenReader(), job->card, *job->progressBar, packagePath)) {
    // Installed: the package is removed and the run goes on to the finish page.
    package.Remove();
    job->card.Release();
    awake.reset();
    PressNext(*job);
    return 1;
  }
  awake.reset();
  // Not installed: the finish page reports the failure. InstallPackage has shown its own message
  // box.
  job->card.Release();
  job->finishPage->SetSuccess(false);
  PressNext(*job);
  package.Remove();
  return 0;
}

void WaitForUpgradeRuns() {
  std::unique_lock lock(jobsMutex);
  jobsReleased.wait(lock, [] { return jobsAlive == 0; });
}
