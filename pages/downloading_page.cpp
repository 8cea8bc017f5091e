#include "pages/downloading_page.h"

#include <memory>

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

BOOL CDownloadingPage::OnSetActive() {
  CPropertySheet* sheet = GetSheet();
  // 1., 2. Before the check, so that they stay so on the refusal path too.
  sheet->PostMessage(PSM_SETWIZBUTTONS, 0, 0);
  sheet->GetDlgItem(IDCANCEL)->EnableWindow(false);
  // 3.
  auto job = std::make_unique<UpgradeJob>();
  job->driveName = FindSheetPage<CDriveSelectionPage>(sheet)->GetSelectedDrive();
  job->progressBar = GetDlgItem(IDC_PROGRESS);
  job->statusLine = GetDlgItem(IDC_STATUS);
  job->page = this;
  job->finishPage = FindSheetPage<CFinishPage>(sheet);
  // 4.
  if (IsLatestVersion(job->driveName, &job->packageSha256)) {
    // 5.
    MessageBoxW(AfxGetMainWnd(), GetLabel(u"[LATEST_VERSION]"), GetLabel(u"[TITLE]"), MB_OK);
    return FALSE;
  }
  // 6. While the page is busy the sheet cannot be closed: the worker addresses the page's
  // windows, the sheet and the finish page until its press of Next, which leaves the page.
  SetBusy(true);
  CFinishPage* finishPage = job->finishPage;
  UpgradeJob* handedOver = job.release();  // the worker owns it from its first instruction on
  if (AfxBeginThread(RunUpgrade, handedOver, THREAD_PRIORITY_NORMAL, 0, 0, nullptr) == nullptr) {
    // No thread, so no run and no upgrade: the finish page must not report success.
    delete handedOver;
    SetBusy(false);
    finishPage->SetSuccess(false);
    return FALSE;
  }
  progressBar_.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  return CPropertyPage::OnSetActive();
}

BOOL CDownloadingPage::OnKillActive() {
  // Runs on the UI thread while the sheet handles the run's press of Next: from here on the
  // worker touches no window, and the wizard may close.
  SetBusy(false);
  return CPropertyPage::OnKillActive();
}
