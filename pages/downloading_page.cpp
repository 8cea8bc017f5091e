#include "pages/downloading_page.h"

#include <memory>
#include <optional>
#include <string>

#include "framework/core/message_box.h"
#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "labels/labels.h"
#include "pages/drive_selection_page.h"
#include "pages/finish_page.h"
#include "pages/page_ids.h"
#include "pages/sheet_pages.h"
#include "pages/upgrade_job.h"
#include "upgrade/version_check.h"

CDownloadingPage::CDownloadingPage() : CPropertyPage(IDD_DOWNLOADING_PAGE) {
  // The header band shows the title alone: no subtitle text is given.
  m_strHeaderTitle = GetLabel(u"[DOWNLOAD_TITLE]");
  m_psp.dwFlags |= PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
}

CDownloadingPage::~CDownloadingPage() = default;

void CDownloadingPage::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS, progressBar_);
}

namespace {

constexpr UINT WM_VERSION_CHECKED = WM_APP + 1;  // wParam: 1 when the card is up to date

// What the check's thread needs: the drive, and the page to tell the answer to.
struct VersionCheck {
  std::u16string driveName;
  // Receives the package checksum the server's manifest names; the page reads it only once the
  // answer has arrived.
  upgrade::PackageChecksum* packageChecksum = nullptr;
  // Receives the hold of the card, taken before the check reads the card's manifest.
  platform::HeldVolume* card = nullptr;
  // The page's: a close of the window during the check ends the server's answer through it.
  upgrade::TransferStop* stop = nullptr;
  CWnd* page = nullptr;
  UpgradeJobToken token;  // the program waits for the check as for a run
};

UINT CheckVersion(void* param) {
  const std::unique_ptr<VersionCheck> check(static_cast<VersionCheck*>(param));
  // A card that cannot be held is no longer the one chosen: the check fails like any failed
  // check, and the installation then refuses to write.
  *check->card = platform::HeldVolume::Hold(check->driveName);
  const bool latest = IsLatestVersion(*check->card, check->packageChecksum, check->stop);
  check->page->PostMessage(WM_VERSION_CHECKED, latest ? 1 : 0);
  return 0;
}

}  // namespace

BOOL CDownloadingPage::OnSetActive() {
  CPropertySheet* sheet = GetSheet();
  // No wizard button and no Cancel. Before the check, so that they stay so on the refusal path too.
  sheet->PostMessage(PSM_SETWIZBUTTONS, 0, 0);
  sheet->GetDlgItem(IDCANCEL)->EnableWindow(false);
  // The upgrade job: the drive chosen, the windows the run reports to, the stop.
  job_ = std::make_unique<UpgradeJob>();
  job_->driveName = FindSheetPage<CDriveSelectionPage>(sheet)->GetSelectedDrive();
  job_->progressBar = GetDlgItem(IDC_PROGRESS);
  job_->statusLine = GetDlgItem(IDC_STATUS);
  // The page is shown while the check runs: its status line says nothing until the run's first
  // stage text, rather than the template's placeholder.
  job_->statusLine->SetWindowText(u"");
  job_->page = this;
  job_->finishPage = FindSheetPage<CFinishPage>(sheet);
  job_->downloadStop = &downloadStop_;
  // The version check on its own thread. The page is shown busy while the check runs: nothing
  // closes the sheet and no button acts until OnVersionChecked.
  SetBusy(true);
  BeginWaitCursor();
  auto check = std::make_unique<VersionCheck>();
  check->driveName = job_->driveName;
  check->packageChecksum = &job_->packageChecksum;
  check->card = &job_->card;
  check->stop = &downloadStop_;
  check->page = this;
  VersionCheck* handedOver = check.release();
  if (AfxBeginThread(CheckVersion, handedOver, THREAD_PRIORITY_NORMAL, 0, 0, nullptr) == nullptr) {
    // A check that cannot run answers "not up to date", as every failed check does.
    delete handedOver;
    PostMessage(WM_VERSION_CHECKED, 0);
  }
  return CPropertyPage::OnSetActive();
}

void CDownloadingPage::OnVersionChecked(bool latest) {
  EndWaitCursor();
  std::unique_ptr<UpgradeJob> job = std::move(job_);
  if (!job) return;
  CPropertySheet* sheet = GetSheet();
  // The window was closed while the check ran: no run, no message; the sheet then closes.
  if (downloadStop_.IsStopped()) {
    sheet->SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    return;
  }
  // Up to date: the user is told so. The page then gives way to the finish page, as a refused
  // activation does.
  if (latest) {
    job->card.Release();
    MessageBoxW(AfxGetMainWnd(), GetLabel(u"[LATEST_VERSION]"), GetLabel(u"[TITLE]"), MB_OK);
    sheet->SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    return;
  }
  // Not up to date: the upgrade run starts on its own thread. The page stays busy: the worker
  // addresses the page's windows, the sheet and the finish page until its press of Next, which
  // leaves the page.
  CFinishPage* finishPage = job->finishPage;
  UpgradeJob* handedOver = job.release();  // the worker owns it from its first instruction on
  if (AfxBeginThread(RunUpgrade, handedOver, THREAD_PRIORITY_NORMAL, 0, 0, nullptr) == nullptr) {
    // No thread, so no run and no upgrade: the finish page must not report success.
    delete handedOver;
    finishPage->SetSuccess(false);
    sheet->SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT, 0);
    return;
  }
  // Still on the UI thread, so in place before the worker's first change is applied.
  progressBar_.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
}

LRESULT CDownloadingPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_VERSION_CHECKED) {
    OnVersionChecked(wParam != 0);
    return 0;
  }
  return CPropertyPage::WindowProc(message, wParam, lParam);
}

void CDownloadingPage::OnCloseWhileBusy() {
  downloadStop_.Stop();
}

BOOL CDownloadingPage::OnKillActive() {
  // Runs on the UI thread while the sheet handles the press of Next (the run's, or the page's own
  // after the check): from here on no worker touches a window, and the wizard may close.
  SetBusy(false);
  return CPropertyPage::OnKillActive();
}
