/*
 * Lets framework code grow a control's wrapping static text to fit.
 */
#include "framework/ui/text_fit.h"

#include "framework/win32/win32_wnd.h"

void FitTextHeight(CWnd* control) {
  FitStaticTextHeight(HwndOf(control));
}
