#pragma once
// The downloading page's bar, which the desktop shows too: every change of its position or its
// range goes on to the sheet's DesktopProgress (framework/ui/desktop_progress.h) as the part
// done, in percent. Messages reach it on the UI thread, as any window's do.

#include "framework/ui/controls.h"

class CPropertyPage;

class CRunProgressCtrl : public CProgressCtrl {
 public:
  explicit CRunProgressCtrl(const CPropertyPage& page) : page_(page) {}

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  const CPropertyPage& page_;
  int lower_ = 0;
  int upper_ = 100;
};
