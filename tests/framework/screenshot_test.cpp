// Renders the wizard sheet with the header title, caption and page texts of the user's language
// and writes it to <build>/screenshots/framework-en.png or framework-ja.png. Run under Xvfb with
// LANG=C and LANG=ja_JP.UTF-8 by tests/checks/framework_screenshots.sh; on the offscreen
// platform it draws the same picture.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <string>
#include <vector>

#include "framework/ui/win_app_ex.h"
#include "labels/labels.h"
#include "platform/locale.h"
#include "platform/resources.h"
#include "sheet_harness.h"

namespace {

// A wizard page whose header title and chosen control texts come from the label table; the control
// texts are set each time the page becomes active.
class TextPage : public CPropertyPage {
 public:
  TextPage(UINT templateId, const LabelTable& labels, const char16_t* titleKey)
      : CPropertyPage(templateId), labels_(labels) {
    m_psp.dwFlags |= PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
    m_strHeaderTitle = Text(titleKey);
  }
  std::vector<std::pair<int, const char16_t*>> texts;

  // Hides the sheet's Help button and enables only Next; the button change is posted, so it takes
  // effect once posted messages are processed.
  BOOL OnSetActive() override {
    GetParent()->GetDlgItem(IDHELP)->ShowWindow(SW_HIDE);
    for (const auto& [id, key] : texts) GetDlgItem(id)->SetWindowText(Text(key));
    GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
    return TRUE;
  }

  // A key missing from the table is shown as the key itself, so a gap in the labels shows in the
  // picture.
  std::u16string Text(const char16_t* key) const {
    auto found = labels_.find(std::u16string_view(key));
    return found == labels_.end() ? std::u16string(key) : found->second;
  }

 private:
  const LabelTable& labels_;
};

TEST(Screenshot, SheetInTheUserLanguage) {
  const bool japanese = platform::GetUserDefaultLangID() == platform::kLangJapanese;
  const LabelTable labels = ParseLabels(
      platform::FindResourceData(u"LABELS", japanese ? kLabelsJapanese : kLabelsEnglish));
  ASSERT_FALSE(labels.empty());

  CWinAppEx app;
  app.SetCommandHandler(ID_HELP, [&app] { app.OnHelp(); });
  TextPage instruction(103, labels, u"[INSTRUCTION_TITLE]");
  instruction.texts = {{1009, u"[INSTRUCTION1]"}, {1010, u"[INSTRUCTION2]"}};
  TextPage drive(104, labels, u"[DRIVE_SEL_TITLE]");
  TextPage download(105, labels, u"[DOWNLOAD_TITLE]");
  TextPage finish(106, labels, u"[FINISH_TITLE]");
  CPropertySheet sheet(instruction.Text(u"[TITLE]"));
  for (CPropertyPage* page :
       {static_cast<CPropertyPage*>(&instruction), static_cast<CPropertyPage*>(&drive),
        static_cast<CPropertyPage*>(&download), static_cast<CPropertyPage*>(&finish)}) {
    sheet.AddPage(page);
  }
  sheet.m_psh.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD | PSH_WATERMARK | PSH_HEADER | PSH_WIZARD97 |
                        PSH_NOCONTEXTHELP;
  sheet.m_psh.idbmHeader = 132;

  download.texts = {{1007, u"[DOWNLOAD_MSG_DL]"}};
  QImage shot;
  QImage running;
  // The first grab shows the first page; two Next presses reach the download page, whose bar is
  // set to 40 before the second grab, and Cancel ends the sheet. Posted messages are processed
  // before each grab so the posted button states appear.
  RunModal(sheet, [&] {
    sheet.SetIcon(app.LoadIcon(101), TRUE);
    ProcessPosted();
    shot = sheet.GetWidget()->grab().toImage();
    // The downloading page with its bar at 40 of 100.
    sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT);
    sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT);
    download.GetDlgItem(1003)->SendMessage(PBM_SETPOS, 40);
    ProcessPosted();
    running = sheet.GetWidget()->grab().toImage();
    sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);
  });
  ASSERT_FALSE(shot.isNull());
  const QString folder = QStringLiteral(PELMO_BINARY_DIR "/screenshots");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString suffix = japanese ? "-ja.png" : "-en.png";
  // The English and Japanese runs write different files because the suffix follows the user's
  // language.
  EXPECT_TRUE(shot.save(folder + "/framework" + suffix, "PNG"));
  EXPECT_TRUE(running.save(folder + "/framework-progress" + suffix, "PNG"));
}

}  // namespace
