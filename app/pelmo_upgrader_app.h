#pragma once
// The application object: start-up runs the wizard once, modally, and the program then ends.

#include "framework/ui/win_app_ex.h"

class CPelmo_UpgraderApp : public CWinAppEx {
 public:
  CPelmo_UpgraderApp();

  // Loads the labels, ends at once when another window already carries the wizard's title,
  // otherwise runs the wizard sheet. Always false: no message loop follows.
  BOOL InitInstance() override;
};
