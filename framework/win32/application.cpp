#include "framework/ui/win_app_ex.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

CWinAppEx::CWinAppEx() = default;

CWinAppEx::~CWinAppEx() = default;

HICON CWinAppEx::LoadIcon(UINT id) const {
  return static_cast<HICON>(LoadImageW(framework::win32::ModuleHandle(), MAKEINTRESOURCEW(id),
                                       IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

int AfxWinMain() {
  // The control classes of the version 6 common controls that the dialogs use (the manifest
  // names that version): the Windows 95 set, ICC_WIN95_CLASSES.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  CWinApp* app = AfxGetApp();
  if (app == nullptr || !framework::win32::InstallWin32Services()) return 1;
  if (app->InitInstance()) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return app->ExitInstance();
}
