/* The control of the planted-library test: a program that imports WinINet, bcrypt and the common
 * controls at load time, as the wizard once did, and so loads the planted copies beside it. It
 * shows that the planted libraries and wine's library settings of the test would be taken, and
 * so that the wizard's not taking them is its own doing. */
#include <windows.h>
#include <bcrypt.h>
#include <commctrl.h>
#include <wininet.h>

int main(void) {
  /* Referenced, never called: the loader resolves the imports before main runs. */
  volatile int never = 0;
  if (never) {
    InternetCloseHandle(NULL);
    BCryptCloseAlgorithmProvider(NULL, 0);
    InitCommonControls();
  }
  return 0;
}
