#pragma once
// The last page: tells whether the upgrade succeeded. Only Finish.

#include <string>

#include "framework/ui/property_page.h"

class CFinishPage : public CPropertyPage {
 public:
  CFinishPage();

  BOOL OnSetActive() override;

  // The outcome the page shows. The upgrade run clears it, on its worker thread, before it
  // presses Next; the page reads it during its activation, which that press causes.
  void SetSuccess(bool success) { success_ = success; }
  bool Success() const { return success_; }

 private:
  bool success_ = true;
};
