#include "pages/drive_selection_page.h"

#include <optional>

#include "framework/core/messages.h"
#include "framework/ui/property_sheet.h"
#include "framework/ui/text_fit.h"
#include "labels/labels.h"
#include "pages/page_ids.h"
#include "platform/drive_table.h"
#include "platform/text.h"
#include "upgrade/card_detection.h"

namespace {

// Card detection adds its entries through this; each entry also gets the host folder where the
// drive is mounted as its tooltip, since Linux users know their cards by that rather than by a
// drive letter.
class ComboBoxDriveList : public DriveList {
 public:
  explicit ComboBoxDriveList(CComboBox& box) : box_(box) {}

  void AddString(std::u16string_view text) override {
    const int index = box_.AddString(text);
    if (index < 0 || text.empty()) return;
    const char letter = static_cast<char>(text[0]);
    if (const std::optional<platform::DriveEntry> entry =
            platform::DriveTable::Instance().Find(letter)) {
      box_.SetItemTooltip(index, platform::Utf8ToUtf16(entry->mountPoint));
    }
  }

 private:
  CComboBox& box_;
};

}  // namespace

CDriveSelectionPage::CDriveSelectionPage() : CPropertyPage(IDD_DRIVE_SELECTION_PAGE) {
  // The header band shows the title alone: no subtitle text is given.
  m_strHeaderTitle = GetLabel(u"[DRIVE_SEL_TITLE]");
  m_psp.dwFlags |= PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
}

CDriveSelectionPage::~CDriveSelectionPage() = default;

void CDriveSelectionPage::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_DRIVE_LIST, driveList_);
}

BOOL CDriveSelectionPage::OnSetActive() {
  ShowCardDrives(u"");
  // Card detection follows the mount table for as long as the page is shown.
  mountWatch_.Start(this);
  // The page is shown.
  return CPropertyPage::OnSetActive();
}

BOOL CDriveSelectionPage::OnKillActive() {
  mountWatch_.Stop();
  return CPropertyPage::OnKillActive();
}

void CDriveSelectionPage::ShowCardDrives(std::u16string_view keep) {
  // An empty list, then the card drives detected into it.
  driveList_.ResetContent();
  ComboBoxDriveList list(driveList_);
  const bool found = FindCardDrives(list);
  // A card found: the kept entry or the first one is selected and the list shown; else the list
  // hides and only Back and Finish remain.
  if (found) {
    const int kept = keep.empty() ? -1 : driveList_.FindStringExact(-1, keep);
    driveList_.SetCurSel(kept >= 0 ? kept : 0);
    cardFound_ = true;
    driveList_.ShowWindow(SW_SHOW);
  } else {
    driveList_.ShowWindow(SW_HIDE);
    cardFound_ = false;
    GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
  }
  // The texts that go with what was found.
  if (cardFound_) {
    GetDlgItem(IDC_DRIVE_LABEL)->SetWindowText(GetLabel(u"[DRIVE_SEL_LBL1]"));
    GetDlgItem(IDC_DRIVE_HINT)->SetWindowText(GetLabel(u"[DRIVE_SEL_LBL2]"));
  } else {
    GetDlgItem(IDC_DRIVE_LABEL)->SetWindowText(GetLabel(u"[DRIVE_SEL_ERR]"));
  }
  FitTextHeight(GetDlgItem(IDC_DRIVE_LABEL));
  FitTextHeight(GetDlgItem(IDC_DRIVE_HINT));
}

void CDriveSelectionPage::Refresh() {
  ShowCardDrives(GetSelectedDrive());
  // An activation that finds a card leaves the instruction page's buttons (Next only); one that
  // finds none has an empty control 1006, as the template gives it.
  if (cardFound_) {
    GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
  } else {
    GetDlgItem(IDC_DRIVE_HINT)->SetWindowText(u"");
    FitTextHeight(GetDlgItem(IDC_DRIVE_HINT));
  }
}

LRESULT CDriveSelectionPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    CPropertySheet* sheet = GetSheet();
    if (mountWatch_.IsStarted() && sheet != nullptr && sheet->GetActivePage() == this) Refresh();
    return TRUE;
  }
  return CPropertyPage::WindowProc(message, wParam, lParam);
}

std::u16string CDriveSelectionPage::GetSelectedDrive() {
  const int index = driveList_.GetCurSel();
  if (index < 0) return {};
  std::u16string text;
  driveList_.GetLBText(index, text);
  return text;
}
