/*
 * Forwards each range or position change of the bar to the sheet's desktop progress as a
 * percentage, once the bar itself has handled the message.
 */
#include "pages/run_progress.h"

#include <cstdint>

#include "framework/core/messages.h"
#include "framework/ui/property_page.h"
#include "framework/ui/property_sheet.h"

LRESULT CRunProgressCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CProgressCtrl::WindowProc(message, wParam, lParam);
  switch (message) {
    case PBM_SETRANGE:
      lower_ = LOWORD(static_cast<std::uintptr_t>(lParam));
      upper_ = HIWORD(static_cast<std::uintptr_t>(lParam));
      break;
    case PBM_SETRANGE32:
      lower_ = static_cast<int>(wParam);
      upper_ = static_cast<int>(lParam);
      break;
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_STEPIT:
      break;
    default:
      // Any other message leaves the desktop progress untouched.
      return result;
  }
  CPropertySheet* sheet = page_.GetSheet();
  if (sheet == nullptr) return result;
  // The bar's own position, as it clamped it.
  const long long position = GetPos();
  const long long span = static_cast<long long>(upper_) - lower_;
  // With range 20..70 and position 45, (45-20)*100/50 gives 50; an empty or inverted range gives
  // 0.
  const int percent = span > 0 ? static_cast<int>((position - lower_) * 100 / span) : 0;
  sheet->GetDesktopProgress().ShowProgress(percent);
  return result;
}
