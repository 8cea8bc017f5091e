#pragma once
// The third page: the version check, then the upgrade run on a worker thread, with a status line
// and a progress bar. Offers no button while it is shown.

#include <string>

#include "framework/qt/controls.h"
#include "framework/qt/property_page.h"

class CDownloadingPage : public CPropertyPage {
 public:
  CDownloadingPage();
  ~CDownloadingPage() override;

  BOOL OnSetActive() override;
  // Leaving the page (the run's press of Next) ends its busy state.
  BOOL OnKillActive() override;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;

 private:
  CProgressCtrl progressBar_;
};
