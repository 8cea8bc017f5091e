/* The control of the planted-library test: a program that imports at load time every library the
 * test plants (WinINet, bcrypt and the common controls, as the wizard once did, and the libraries
 * that those load in turn), and so loads the planted copies beside it. It shows that the planted
 * libraries and wine's library settings of the test would be taken, and so that the wizard's not
 * taking them is its own doing. */
#define SECURITY_WIN32
#include <windows.h>
/* After <windows.h>: */
#include <bcrypt.h>
#include <commctrl.h>
#include <iphlpapi.h>
#include <security.h>
#include <userenv.h>
#include <uxtheme.h>
#include <windns.h>
#include <wininet.h>

/* <winhttp.h> and <wininet.h> cannot be included together. */
__declspec(dllimport) BOOL WINAPI WinHttpCloseHandle(HINTERNET handle);

int main(void) {
  /* Referenced, never called: the loader resolves the imports before main runs. */
  volatile int never = 0;
  if (never) {
    InternetCloseHandle(NULL);
    BCryptCloseAlgorithmProvider(NULL, 0);
    InitCommonControls();
    GetNumberOfInterfaces(NULL);
    DnsFree(NULL, DnsFreeFlat);
    IsThemeActive();
    GetProfileType(NULL);
    FreeContextBuffer(NULL);
    WinHttpCloseHandle(NULL);
  }
  return 0;
}
