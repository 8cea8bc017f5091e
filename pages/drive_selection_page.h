#pragma once
// The second page: finds the card drives on every activation and lets the user pick one. While
// it is the active page it follows the mount table: a card inserted or taken out shows at once.

#include <string>

#include "framework/ui/controls.h"
#include "framework/ui/device_watch.h"
#include "framework/ui/property_page.h"

class CDriveSelectionPage : public CPropertyPage {
 public:
  CDriveSelectionPage();
  ~CDriveSelectionPage() override;

  BOOL OnSetActive() override;
  BOOL OnKillActive() override;

  // The drive name of the selected entry (such as u"E:"), empty when none is selected.
  std::u16string GetSelectedDrive();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  // WM_DEVICECHANGE: detection again, while the page is active.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // The activation's list of card drives: empties the list, detects the cards, selects an entry
  // and sets the texts (or the error text and Back and Finish when no card is found). With
  // `keep` listed again, that entry is selected instead of entry 0.
  void ShowCardDrives(std::u16string_view keep);
  // The page as an activation would leave it, after the mount table changed.
  void Refresh();

  CComboBox driveList_;
  bool cardFound_ = false;
  CDeviceChangeWatch mountWatch_;
};
