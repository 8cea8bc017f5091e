/*
 * Passes a control's window handle on to the static-text height fitting.
 */
#include "framework/win32/win32_wnd.h"
#include "pages/text_fit.h"

void FitTextHeight(CWnd* control) {
  FitStaticTextHeight(HwndOf(control));
}
