#pragma once
// The About box: fixed English texts from its dialog template, no handlers of its own.

#include "framework/ui/dialog.h"

inline constexpr unsigned IDD_ABOUTBOX = 100;

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};
