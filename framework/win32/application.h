#pragma once
// The Windows part of CWinAppEx (framework/ui/win_app_ex.h): the program's entry.

#include "framework/core/win_app.h"
#include "framework/win32/win32_wnd.h"  // HICON

int AfxWinMain();

namespace framework::host {

class Application : public CWinApp {
 protected:
  Application() = default;
  ~Application() override = default;
};

}  // namespace framework::host
