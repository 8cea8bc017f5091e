#pragma once
// The second page: finds the card drives on every activation and lets the user pick one.

#include <string>

#include "framework/qt/controls.h"
#include "framework/qt/property_page.h"

class CDriveSelectionPage : public CPropertyPage {
 public:
  CDriveSelectionPage();
  ~CDriveSelectionPage() override;

  BOOL OnSetActive() override;

  // The drive name of the selected entry (such as u"E:"), empty when none is selected.
  std::u16string GetSelectedDrive();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;

 private:
  CComboBox driveList_;
  bool cardFound_ = false;
};
