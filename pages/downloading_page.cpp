#include "pages/downloading_page.h"

#include <memory>

#include "framework/core/message_box.h"
#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "labels/labels.h"
#include "pages/drive_selection_page.h"
#include "pages/finish_page.h"
#include "pages/page_ids.h"
#include "pages/upgrade_job.h"
#include "upgrade/version_check.h"

CDownloadingPage::CDownloadingPage()
    : CPropertyPage(IDD_DOWNLOADING_PAGE), headerTitle_(GetLabel(u"[DOWNLOAD_TITLE]")) {
  m_psp.dwFlags |= PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
  m_psp.pszHeaderTitle = headerTitle_.c_str();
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
  job->driveName = sheet->FindPage<CDriveSelectionPage>()->GetSelectedDrive();
  job->progressBar = GetDlgItem(IDC_PROGRESS);
  job->statusLine = GetDlgItem(IDC_STATUS);
  job->page = this;
  job->finishPage = sheet->FindPage<CFinishPage>();
  // 4.
  if (upgrade::IsLatestVersion(job->driveName)) {
    // 5.
    MessageBoxW(AfxGetMainWnd(), GetLabel(u"[LATEST_VERSION]"), GetLabel(u"[TITLE]"), MB_OK);
    return FALSE;
  }
  // 6. The sheet stays open until the run's press of Next, so that the worker never addresses
  // windows that are gone.
  SetBusy(true);
  if (AfxBeginThread(RunUpgrade, job.get(), THREAD_PRIORITY_NORMAL, 0, 0, nullptr) == nullptr) {
    SetBusy(false);
    return FALSE;
  }
  job.release();  // the worker owns it now
  progressBar_.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  return CPropertyPage::OnSetActive();
}
