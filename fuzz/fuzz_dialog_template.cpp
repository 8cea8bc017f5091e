// fuzz-libs: pelmo_framework_core pelmo_platform
// Any bytes given to the dialog template parser either fail or give a template within the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/core/dialog_template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DialogTemplate dialog;
  if (!ParseDialogTemplate(std::string_view(reinterpret_cast<const char*>(data), size), dialog))
    return 0;
  if (dialog.controls.size() > kMaxDialogControls) std::abort();
  for (const DialogControl& control : dialog.controls) {
    if (control.x < 0 || control.y < 0 || control.cx < 0 || control.cy < 0) std::abort();
    if (control.x > 32767 || control.cx > 32767 || control.id < -1 || control.id > 65535)
      std::abort();
  }
  return 0;
}
