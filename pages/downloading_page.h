#pragma once
// The third page: the version check, then the upgrade run on a worker thread, with a status line
// and a progress bar. Offers no button while it is shown. The check runs on a thread of its own
// while the page is shown busy, so that the window keeps painting while the server is awaited.

#include <memory>
#include <string>

#include "framework/ui/controls.h"
#include "framework/ui/property_page.h"
#include "pages/run_progress.h"
#include "pages/upgrade_job.h"

class CDownloadingPage : public CPropertyPage {
 public:
  CDownloadingPage();
  ~CDownloadingPage() override;

  BOOL OnSetActive() override;
  // Leaving the page (the run's press of Next) ends its busy state.
  BOOL OnKillActive() override;
  // The window is closed while the page is busy: a download under way stops, and the sheet closes
  // once the run has ended; an installation goes on to its end first.
  void OnCloseWhileBusy() override;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  // The version check's answer (posted by its thread).
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // The rest of the activation, once the check has answered: a card that is up to date gives
  // way to the finish page; any other starts the upgrade run.
  void OnVersionChecked(bool latest);

  CRunProgressCtrl progressBar_{*this};  // shown on the desktop too
  std::unique_ptr<UpgradeJob> job_;      // from the activation until the check has answered
  // Stops the run's download; lives with the page, so that the UI thread never touches the job
  // it has handed to the worker.
  upgrade::TransferStop downloadStop_;
};
