// The wizard end to end: the real program's start-up runs the real sheet and pages on Qt's
// offscreen platform, with card drives in a fake system root and an update server on 127.0.0.1.
// A script clicks the buttons and answers the message boxes as a user would.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QtTest/QTest>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "framework/core/messages.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/property_sheet.h"
#include "pages/page_ids.h"
#include "pelmo_version.h"
#include "platform/mount_watch.h"
#include "support/sha256_of.h"
#include "upgrade/update_server.h"
#include "wizard_test_support.h"

namespace {

using namespace wizard_test;
using testing_support::Sha256Of;

// Whether the program holds the card now: any descriptor open on the card's folder or below it,
// the hold's root among them (which would keep the desktop from ejecting the card).
bool HoldsTheCard(const fs::path& card) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (!error && (target == card.string() || target.starts_with(card.string() + "/"))) return true;
  }
  return false;
}

bool OnPage(int index) {
  QWidget* sheet = SheetWidget();
  return sheet != nullptr && sheet->isVisible() && ActivePage() == index &&
         OpenMessageBox() == nullptr;
}

std::function<bool()> SettledOn(int index) {
  return Settled([index] { return OnPage(index); });
}

std::function<bool()> BoxShown() {
  return [] { return OpenMessageBox() != nullptr; };
}

QComboBox* DriveList() {
  return qobject_cast<QComboBox*>(
      ControlWidget(Sheet()->GetPage(kDriveSelectionPage), IDC_DRIVE_LIST));
}

QStringList DriveEntries() {
  QStringList entries;
  if (QComboBox* list = DriveList()) {
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
  }
  return entries;
}

QProgressBar* ProgressBar() {
  return qobject_cast<QProgressBar*>(
      ControlWidget(Sheet()->GetPage(kDownloadingPage), IDC_PROGRESS));
}

// The card after a successful upgrade with the sample package.
void ExpectUpgraded(const fs::path& card) {
  for (const auto& [name, content] : SamplePackageFiles()) {
    EXPECT_EQ(ReadFile(card / name), content) << name;
  }
  EXPECT_FALSE(fs::exists(card / "korvane.dol"));
  EXPECT_FALSE(fs::exists(card / "private/wii/title/rupe/content.bin"));
  EXPECT_FALSE(fs::exists(card / "private/wii/title/rupe"));
  EXPECT_TRUE(fs::is_directory(card / "private/wii/title"));
}

void ExpectUntouched(const fs::path& card) {
  EXPECT_TRUE(fs::exists(card / "korvane.dol"));
  EXPECT_TRUE(fs::exists(card / "private/wii/title/rupe/content.bin"));
  EXPECT_FALSE(fs::exists(card / "zulp.dol"));
  EXPECT_NE(ReadFile(card / "zulp.xml").find("1.0"), std::string::npos);
}

TEST(WizardStart, OffersOnlyNextAndTheAboutBoxInTheSystemMenu) {
  TestEnvironment environment;
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()));
  QString aboutCaption;
  QStringList aboutTexts;
  Script script;
  script
      .Then("instruction page", SettledOn(kInstructionPage),
            [] {
              EXPECT_TRUE(Usable(ID_WIZNEXT));
              EXPECT_FALSE(Usable(ID_WIZBACK));
              EXPECT_FALSE(Shown(ID_WIZFINISH));
              EXPECT_FALSE(Shown(IDHELP));
              EXPECT_TRUE(Usable(IDCANCEL));
              EXPECT_EQ(SheetWidget()->windowTitle(), QString("Hexley Wii Upgrade Utility"));
              EXPECT_FALSE(SheetWidget()->windowIcon().isNull());
              EXPECT_EQ(PageText(kInstructionPage, IDC_INSTRUCTION1), Label(u"[INSTRUCTION1]"));
              EXPECT_EQ(PageText(kInstructionPage, IDC_INSTRUCTION2), Label(u"[INSTRUCTION2]"));
              const auto& items = Sheet()->GetSystemMenu(FALSE)->Items();
              ASSERT_GE(items.size(), 2u);
              EXPECT_EQ(items[items.size() - 2].flags & MF_SEPARATOR, MF_SEPARATOR);
              EXPECT_EQ(items.back().text, u"&About Pelmo Upgrader...");
              EXPECT_EQ(items.back().id, 0x0010u);
              Sheet()->OpenSystemMenu();
            })
      .Then(
          "system menu open", [] { return Sheet()->GetOpenSystemMenu() != nullptr; },
          [] {
            // The last entry of the open menu is the About item: clicked with the mouse.
            auto* menu = qobject_cast<QMenu*>(Sheet()->GetOpenSystemMenu());
            ASSERT_NE(menu, nullptr);
            QAction* about = menu->actions().back();
            EXPECT_EQ(about->text(), "&About Pelmo Upgrader...");
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
          })
      .Then(
          "about box",
          [] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            return box != nullptr && box->isVisible() &&
                   box->windowTitle() == "About Pelmo_Upgrader";
          },
          [&] {
            QWidget* box = QApplication::activeModalWidget();
            aboutCaption = box->windowTitle();
            for (QLabel* label : box->findChildren<QLabel*>()) aboutTexts << label->text();
            for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
              if (button->text() == "OK") QTest::mouseClick(button, Qt::LeftButton);
            }
          })
      .Then("back on the instruction page", Settled([] {
              return OnPage(kInstructionPage) && QApplication::activeModalWidget() == SheetWidget();
            }),
            [] {
              EXPECT_TRUE(Usable(ID_WIZNEXT));
              EXPECT_FALSE(Usable(ID_WIZBACK));
              Click(IDCANCEL);
            });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(aboutCaption, "About Pelmo_Upgrader");
  EXPECT_TRUE(aboutTexts.contains("Pelmo_Upgrader, Version " PELMO_VERSION))
      << aboutTexts.join("|").toStdString();
}

TEST(WizardDriveSelection, WithoutACardOffersBackAndFinishThenFindsTheCardInsertedLater) {
  TestEnvironment environment;
  CardSystem system({false});  // a USB stick without the card layout
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()));
  Script script;
  script.Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("no card", Settled([] { return OnPage(kDriveSelectionPage) && Shown(ID_WIZFINISH); }),
            [] {
              EXPECT_FALSE(DriveList()->isVisible());
              EXPECT_EQ(PageText(kDriveSelectionPage, IDC_DRIVE_LABEL), Label(u"[DRIVE_SEL_ERR]"));
              EXPECT_EQ(PageText(kDriveSelectionPage, IDC_DRIVE_HINT), "");
              EXPECT_TRUE(Usable(ID_WIZBACK));
              EXPECT_TRUE(Usable(ID_WIZFINISH));
              EXPECT_FALSE(Shown(ID_WIZNEXT));
              Click(ID_WIZBACK);
            })
      .Then("instruction page again",
            Settled([] { return OnPage(kInstructionPage) && Shown(ID_WIZNEXT); }),
            [&] {
              EXPECT_TRUE(Usable(ID_WIZNEXT));
              EXPECT_FALSE(Usable(ID_WIZBACK));
              EXPECT_FALSE(Shown(IDHELP));
              system.InsertCard();  // drive E:
              Click(ID_WIZNEXT);
            })
      .Then("card found", SettledOn(kDriveSelectionPage), [] {
        EXPECT_TRUE(DriveList()->isVisible());
        EXPECT_EQ(DriveEntries(), QStringList{"E:"});
        EXPECT_EQ(DriveList()->currentIndex(), 0);
        EXPECT_EQ(PageText(kDriveSelectionPage, IDC_DRIVE_LABEL), Label(u"[DRIVE_SEL_LBL1]"));
        EXPECT_EQ(PageText(kDriveSelectionPage, IDC_DRIVE_HINT), Label(u"[DRIVE_SEL_LBL2]"));
        EXPECT_TRUE(Usable(ID_WIZNEXT));
        EXPECT_FALSE(Usable(ID_WIZBACK));
        Click(IDCANCEL);
      });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
}

// The mount table of the fake tree changes while the page is shown; the change is announced as
// the kernel announces a real one.
TEST(WizardDriveSelection, FollowsCardsInsertedAndTakenOutWhileThePageIsShown) {
  TestEnvironment environment;
  CardSystem system({false});  // D: a USB stick without the card layout
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()));
  auto changeMountTable = [](const std::function<void()>& change) {
    change();
    platform::AnnounceMountTableChange();
  };
  Script script;
  script.Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("no card", Settled([] { return OnPage(kDriveSelectionPage) && Shown(ID_WIZFINISH); }),
            [&] {
              EXPECT_FALSE(DriveList()->isVisible());
              changeMountTable([&] { system.InsertCard(); });  // E:
            })
      .Then("card inserted", Settled([] { return DriveList()->isVisible() && Shown(ID_WIZNEXT); }),
            [&] {
              EXPECT_EQ(DriveEntries(), QStringList{"E:"});
              EXPECT_EQ(DriveList()->currentIndex(), 0);
              // The list is named by the text before it, for screen readers.
              auto* label = qobject_cast<QLabel*>(
                  ControlWidget(Sheet()->GetPage(kDriveSelectionPage), IDC_DRIVE_LABEL));
              ASSERT_NE(label, nullptr);
              EXPECT_EQ(label->buddy(), DriveList());
              EXPECT_EQ(PageText(kDriveSelectionPage, IDC_DRIVE_LABEL), Label(u"[DRIVE_SEL_LBL1]"));
              EXPECT_EQ(PageText(kDriveSelectionPage, IDC_DRIVE_HINT), Label(u"[DRIVE_SEL_LBL2]"));
              EXPECT_TRUE(Usable(ID_WIZNEXT));
              EXPECT_FALSE(Usable(ID_WIZBACK));
              EXPECT_FALSE(Shown(ID_WIZFINISH));
              changeMountTable([&] { system.InsertCard(); });  // F:
            })
      .Then("second card", Settled([] { return DriveEntries().size() == 2; }),
            [&] {
              EXPECT_EQ(DriveEntries(), (QStringList{"E:", "F:"}));
              EXPECT_EQ(DriveList()->currentText(), "E:");
              DriveList()->setFocus();
              QTest::keyClick(DriveList(), Qt::Key_Down);
              ASSERT_EQ(DriveList()->currentText(), "F:");
              changeMountTable([&] { system.RemoveCard('E'); });
            })
      .Then("first card taken out", Settled([] { return DriveEntries().size() == 1; }),
            [&] {
              EXPECT_EQ(DriveEntries(), QStringList{"F:"});
              EXPECT_EQ(DriveList()->currentText(), "F:");
              EXPECT_TRUE(Usable(ID_WIZNEXT));
              changeMountTable([&] { system.RemoveCard('F'); });
            })
      .Then("every card taken out",
            Settled([] { return !DriveList()->isVisible() && Shown(ID_WIZFINISH); }), [] {
              EXPECT_TRUE(DriveEntries().isEmpty());
              EXPECT_EQ(PageText(kDriveSelectionPage, IDC_DRIVE_LABEL), Label(u"[DRIVE_SEL_ERR]"));
              EXPECT_EQ(PageText(kDriveSelectionPage, IDC_DRIVE_HINT), "");
              EXPECT_TRUE(Usable(ID_WIZBACK));
              EXPECT_TRUE(Usable(ID_WIZFINISH));
              EXPECT_FALSE(Shown(ID_WIZNEXT));
              Click(IDCANCEL);
            });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
}

TEST(WizardDriveSelection, WithTwoCardsListsBothAndUpgradesTheOneChosen) {
  TestEnvironment environment;
  CardSystem system({true, false, true});  // D: card, E: stick, F: card
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()));
  Script script;
  script.Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("two cards", SettledOn(kDriveSelectionPage),
            [&] {
              EXPECT_EQ(DriveEntries(), (QStringList{"D:", "F:"}));
              EXPECT_EQ(DriveList()->currentText(), "D:");
              // Each entry names the folder where the drive is mounted.
              EXPECT_EQ(DriveList()->itemData(0, Qt::ToolTipRole).toString(),
                        QString::fromStdString(system.Card('D').string()));
              EXPECT_EQ(DriveList()->itemData(1, Qt::ToolTipRole).toString(),
                        QString::fromStdString(system.Card('F').string()));
              DriveList()->setFocus();
              QTest::keyClick(DriveList(), Qt::Key_Down);
              EXPECT_EQ(DriveList()->currentText(), "F:");
              Click(ID_WIZNEXT);
            })
      .Then("finish page", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }), [] {
        EXPECT_EQ(PageText(kFinishPage, IDC_FINISH_TEXT), Label(u"[FINISH_MSG]"));
        Click(ID_WIZFINISH);
      });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
  ExpectUpgraded(system.Card('F'));
  ExpectUntouched(system.Card('D'));
}

TEST(WizardDownloading, CardUpToDateSaysSoAndGoesStraightToTheFinishPage) {
  TestEnvironment environment;
  CardSystem system({true});
  UpdateServer server("1.0", BuildPackage(SamplePackageFiles()));
  SeenBox box;
  int pageUnderBox = -1;
  Script script;
  script.Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("drive page", SettledOn(kDriveSelectionPage), [] { Click(ID_WIZNEXT); })
      .Then("latest version box", BoxShown(),
            [&] {
              pageUnderBox = ActivePage();
              EXPECT_FALSE(HoldsTheCard(system.Card('D')));
              box = AnswerMessageBox();
            })
      .Then("finish page", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }), [&] {
        EXPECT_EQ(PageText(kFinishPage, IDC_FINISH_TEXT), Label(u"[FINISH_MSG]"));
        EXPECT_FALSE(HoldsTheCard(system.Card('D')));
        EXPECT_TRUE(Usable(ID_WIZFINISH));
        EXPECT_FALSE(Usable(ID_WIZBACK));
        EXPECT_FALSE(Usable(IDCANCEL));
        Click(ID_WIZFINISH);
      });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(box.text, Label(u"[LATEST_VERSION]"));
  EXPECT_EQ(box.caption, Label(u"[TITLE]"));
  // The check ran while the downloading page was shown (it keeps painting meanwhile).
  EXPECT_EQ(pageUnderBox, kDownloadingPage);
  EXPECT_FALSE(fs::exists(environment.Korvane()));
  EXPECT_EQ(server.Paths(), std::vector<std::string>{"/upgrade/zulp.xml"});
  ExpectUntouched(system.Card('D'));
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

TEST(WizardDownloading, KeepsPaintingWhileTheServerTakesItsTimeAndNoButtonActs) {
  TestEnvironment environment;
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()), false, std::chrono::seconds(3));
  PaintCounter counter;
  int ticksWhileChecking = 0;
  QStringList statusTexts;  // what the status line showed while the page was visible
  auto checking = [&] { return ActivePage() == kDownloadingPage && !server.ManifestAnswered(); };
  Script script;
  script.Always([&] { ticksWhileChecking += checking() ? 1 : 0; })
      .Always([&] {
        CPropertySheet* sheet = Sheet();
        QWidget* page = sheet ? sheet->GetPage(kDownloadingPage)->GetWidget() : nullptr;
        if (page == nullptr || !page->isVisible()) return;
        const QString text = PageText(kDownloadingPage, IDC_STATUS);
        if (statusTexts.isEmpty() || statusTexts.back() != text) statusTexts << text;
      })
      .Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("drive page", SettledOn(kDriveSelectionPage), [] { Click(ID_WIZNEXT); })
      .Then("checking", Settled([&] { return checking() && !Usable(ID_WIZNEXT); }),
            [&] {
              QWidget* page = Sheet()->GetPage(kDownloadingPage)->GetWidget();
              EXPECT_TRUE(page->isVisible());
              EXPECT_EQ(Sheet()->GetHeaderWidget()->accessibleName(), Label(u"[DOWNLOAD_TITLE]"));
              EXPECT_EQ(SheetWidget()->cursor().shape(), Qt::BusyCursor);
              EXPECT_FALSE(Usable(ID_WIZBACK));
              EXPECT_FALSE(Usable(IDCANCEL));
              EXPECT_FALSE(Shown(ID_WIZFINISH));
              auto* status = qobject_cast<QLabel*>(
                  ControlWidget(Sheet()->GetPage(kDownloadingPage), IDC_STATUS));
              ASSERT_NE(status, nullptr);
              EXPECT_EQ(status->buddy(), ProgressBar());
              // Whatever the user tries, nothing acts on the sheet.
              for (const int button : {ID_WIZNEXT, ID_WIZBACK, IDCANCEL, IDHELP}) Click(button);
              for (const auto key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space, Qt::Key_F1}) {
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus != nullptr ? focus : SheetWidget(), key);
              }
              // The window's close is not among them: it ends the run quietly (WizardClosing).
              page->installEventFilter(&counter);
              page->update();
            })
      .Then(
          "painted while checking", [&] { return counter.paints > 0; },
          [&] {
            EXPECT_TRUE(checking());
            EXPECT_TRUE(SheetWidget()->isVisible());
            EXPECT_EQ(server.Paths(), std::vector<std::string>{});
          })
      .Then("finish page", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }), [] {
        EXPECT_EQ(PageText(kFinishPage, IDC_FINISH_TEXT), Label(u"[FINISH_MSG]"));
        EXPECT_NE(SheetWidget()->cursor().shape(), Qt::BusyCursor);
        Click(ID_WIZFINISH);
      });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
  // Timer events kept coming while the check waited for the server.
  EXPECT_GT(ticksWhileChecking, 3);
  // Empty while the check runs, then the run's stage texts: never the template's placeholder.
  ASSERT_FALSE(statusTexts.isEmpty());
  EXPECT_EQ(statusTexts.front(), "");
  EXPECT_FALSE(statusTexts.contains("Static")) << statusTexts.join("|").toStdString();
  EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/upgrade/zulp.xml", "/upgrade/zulp.zip"}));
  ExpectUpgraded(system.Card('D'));
}

TEST(WizardDownloading, UnreachableServerEndsInTheDownloadErrorAndTheFailureText) {
  TestEnvironment environment;
  CardSystem system({true});
  upgrade::PointEngineAtHost(UnreachableHost());
  SeenBox box;
  Script script;
  script.Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("drive page", SettledOn(kDriveSelectionPage), [] { Click(ID_WIZNEXT); })
      .Then("download error box", BoxShown(), [&] { box = AnswerMessageBox(); })
      .Then("finish page", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }), [] {
        EXPECT_EQ(PageText(kFinishPage, IDC_FINISH_TEXT), Label(u"[FINISH_ERROR]"));
        EXPECT_FALSE(Usable(IDCANCEL));
        Click(ID_WIZFINISH);
      });
  EXPECT_FALSE(RunWizard());
  upgrade::PointEngineAtHost("");
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(box.text, Label(u"[ERROR_DOWNLOAD]"));
  EXPECT_EQ(box.caption, Label(u"[TITLE]"));
  EXPECT_TRUE(fs::is_directory(environment.Korvane()));
  ExpectUntouched(system.Card('D'));
}

struct LanguageCase {
  const char* locale;
  const char* title;  // the caption as the user reads it
};

class WizardRun : public ::testing::TestWithParam<LanguageCase> {};

// The whole upgrade. The package answer is held back until the status line has shown the
// download stage, so that what the page shows mid-run can be looked at.
TEST_P(WizardRun, UpgradesTheCardAndReportsSuccess) {
  TestEnvironment environment(GetParam().locale);
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()), /*holdPackage=*/true);
  // Left by an earlier run: the folder exists already and holds a stale package.
  WriteFile(environment.Korvane() / "zulp.zip", "stale package of an earlier run");
  QString statusRightAfterActivation;
  QStringList secondLineTexts;
  bool cancelUsableDuringRun = false;
  bool anyButtonUsableDuringRun = false;
  Script script;
  script
      .Always([&] {
        if (Sheet() == nullptr || Sheet()->GetPage(kDownloadingPage)->GetWidget() == nullptr) {
          return;
        }
        const QString second = PageText(kDownloadingPage, IDC_SECOND_LINE);
        if (!second.isEmpty()) secondLineTexts << second;
        if (OnPage(kDownloadingPage)) {
          cancelUsableDuringRun = cancelUsableDuringRun || Usable(IDCANCEL);
          anyButtonUsableDuringRun = anyButtonUsableDuringRun || Usable(ID_WIZBACK) ||
                                     Usable(ID_WIZNEXT) || Usable(ID_WIZFINISH);
        }
      })
      .Then("instruction page", SettledOn(kInstructionPage),
            [] {
              EXPECT_EQ(SheetWidget()->windowTitle(), QString::fromUtf8(GetParam().title));
              Click(ID_WIZNEXT);
            })
      .Then("drive page", SettledOn(kDriveSelectionPage),
            [&] {
              Click(ID_WIZNEXT);
              // The worker's first text is applied only once the activation has returned to
              // the event loop: until then the line is empty, never its template text.
              statusRightAfterActivation = PageText(kDownloadingPage, IDC_STATUS);
            })
      .Then(
          "downloading",
          [] {
            return OnPage(kDownloadingPage) &&
                   PageText(kDownloadingPage, IDC_STATUS) == Label(u"[DOWNLOAD_MSG_DL]");
          },
          [&] {
            EXPECT_EQ(ProgressBar()->minimum(), 0);
            EXPECT_EQ(ProgressBar()->maximum(), 100);
            server.Release();
          })
      .Then("finish page", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }), [&] {
        EXPECT_EQ(PageText(kFinishPage, IDC_FINISH_TEXT), Label(u"[FINISH_MSG]"));
        // The card may be ejected as soon as the finish page says it was upgraded.
        EXPECT_FALSE(HoldsTheCard(system.Card('D')));
        EXPECT_EQ(PageText(kDownloadingPage, IDC_STATUS), Label(u"[EXTRACT_MSG]"));
        // The installation leaves the bar full: one unit per entry.
        EXPECT_EQ(ProgressBar()->value(), ProgressBar()->maximum());
        EXPECT_TRUE(Usable(ID_WIZFINISH));
        EXPECT_FALSE(Usable(ID_WIZBACK));
        EXPECT_FALSE(Usable(IDCANCEL));
        EXPECT_TRUE(Shown(IDCANCEL));
        Click(ID_WIZFINISH);
      });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(statusRightAfterActivation, "");
  EXPECT_TRUE(secondLineTexts.isEmpty()) << secondLineTexts.join("|").toStdString();
  EXPECT_FALSE(cancelUsableDuringRun);
  EXPECT_FALSE(anyButtonUsableDuringRun);
  ExpectUpgraded(system.Card('D'));
  EXPECT_TRUE(fs::is_directory(environment.Korvane()));
  EXPECT_TRUE(fs::is_empty(environment.Korvane()));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, WizardRun,
    ::testing::Values(LanguageCase{"en_US.UTF-8", "Hexley Wii Upgrade Utility"},
                      LanguageCase{"ja_JP.UTF-8", "Orvend コルヴァーン(Wii用)アップグレーダー"}),
    [](const auto& info) { return std::string(info.index == 0 ? "English" : "Japanese"); });

// The Japanese texts of the run, checked as they stand rather than through the label table.
TEST(WizardRunJapanese, ShowsTheJapaneseTexts) {
  TestEnvironment environment("ja_JP.UTF-8");
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()));
  QString instruction1;
  QString driveLabel;
  QString finishText;
  Script script;
  script
      .Then("instruction page", SettledOn(kInstructionPage),
            [&] {
              instruction1 = PageText(kInstructionPage, IDC_INSTRUCTION1);
              Click(ID_WIZNEXT);
            })
      .Then("drive page", SettledOn(kDriveSelectionPage),
            [&] {
              driveLabel = PageText(kDriveSelectionPage, IDC_DRIVE_LABEL);
              Click(ID_WIZNEXT);
            })
      .Then("finish page", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }), [&] {
        finishText = PageText(kFinishPage, IDC_FINISH_TEXT);
        Click(ID_WIZFINISH);
      });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(instruction1,
            QString::fromUtf8("本アプリケーションは、コルヴァーンを最新バージョンに更新する"
                              "アップグレーダーです。"));
  EXPECT_EQ(driveLabel, QString::fromUtf8("コルヴァーンを認識しました"));
  EXPECT_EQ(finishText, QString::fromUtf8("コルヴァーンのアップグレードが完了しました。"));
  ExpectUpgraded(system.Card('D'));
}

struct FailureCase {
  const char* name;
  bool corruptPackage;      // the package is no ZIP archive
  bool folderAtFileName;    // the card holds a folder, not empty, where a package file goes
  const char16_t* boxText;  // the message box the installation shows
};

class WizardFailedInstallation : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WizardFailedInstallation, ShowsTheErrorThenTheFailureTextAndDeletesThePackage) {
  const FailureCase& failure = GetParam();
  TestEnvironment environment;
  CardSystem system({true});
  if (failure.folderAtFileName) {
    // A read-only file is replaced; a folder with the user's files in it is not.
    fs::create_directories(system.Card('D') / "private/zulp/settings.ini");
    WriteFile(system.Card('D') / "private/zulp/settings.ini/keep.txt", "the user's");
  }
  UpdateServer server(
      "2.0", failure.corruptPackage ? std::string(4096, 'x') : BuildPackage(SamplePackageFiles()));
  SeenBox box;
  Script script;
  script.Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("drive page", SettledOn(kDriveSelectionPage), [] { Click(ID_WIZNEXT); })
      .Then("installation error box", BoxShown(), [&] { box = AnswerMessageBox(); })
      .Then("finish page", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }), [] {
        EXPECT_EQ(PageText(kFinishPage, IDC_FINISH_TEXT), Label(u"[FINISH_ERROR]"));
        Click(ID_WIZFINISH);
      });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(box.text, Label(failure.boxText));
  EXPECT_EQ(box.caption, Label(u"[TITLE]"));
  EXPECT_TRUE(fs::is_directory(environment.Korvane()));
  EXPECT_FALSE(fs::exists(environment.Korvane() / "zulp.zip"));
  // Nothing is removed after a failed installation.
  EXPECT_TRUE(fs::exists(system.Card('D') / "korvane.dol"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WizardFailedInstallation,
    ::testing::Values(FailureCase{"CorruptPackage", true, false, u"[ERROR_EXTRACT]"},
                      FailureCase{"FolderAtAFileName", false, true, u"[ERROR_EXTRACT_2]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the wizard through to its end, answering any message box; the box's text, if one came.
QString RunThrough() {
  SeenBox box;
  Script script;
  script.Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("drive page", SettledOn(kDriveSelectionPage), [] { Click(ID_WIZNEXT); })
      .Then(
          "finish page or a box",
          [] {
            return OpenMessageBox() != nullptr || (OnPage(kFinishPage) && Shown(ID_WIZFINISH));
          },
          [&] {
            if (OpenMessageBox() != nullptr) box = AnswerMessageBox();
          })
      .Then("finish page", Settled([] { return OnPage(kFinishPage) && Shown(ID_WIZFINISH); }),
            [] { Click(ID_WIZFINISH); });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
  return box.text;
}

// The server's manifest may name the package's SHA-256: a package that matches is installed; one
// that does not is a failed download, refused before anything reaches the card, and removed. A
// card of the older layout without a manifest of its own, which the version check does not compare
// with the server's, is held to the checksum all the same.
struct ChecksumCase {
  const char* name;
  bool matches;
  bool upperCase;            // the manifest writes the digits in upper case
  bool cardManifest = true;  // false: the card has no zulp.xml
};

class WizardChecksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(WizardChecksum, OnlyAMatchingPackageReachesTheCard) {
  TestEnvironment environment;
  CardSystem system({true});
  const std::string package = BuildPackage(SamplePackageFiles());
  std::string sha256 = Sha256Of(GetParam().matches ? package : package + "tampered");
  if (GetParam().upperCase) {
    for (char& c : sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const fs::path card = system.Card('D');
  if (!GetParam().cardManifest) fs::remove(card / "zulp.xml");
  UpdateServer server("2.0", package, false, {}, sha256);
  const QString box = RunThrough();
  EXPECT_FALSE(fs::exists(environment.Korvane() / "zulp.zip"));
  EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/upgrade/zulp.xml", "/upgrade/zulp.zip"}));
  if (GetParam().matches) {
    EXPECT_TRUE(box.isEmpty()) << box.toStdString();
    ExpectUpgraded(card);
  } else if (GetParam().cardManifest) {
    EXPECT_EQ(box, Label(u"[ERROR_DOWNLOAD]"));
    ExpectUntouched(card);
  } else {
    EXPECT_EQ(box, Label(u"[ERROR_DOWNLOAD]"));
    EXPECT_TRUE(fs::exists(card / "korvane.dol"));
    EXPECT_TRUE(fs::exists(card / "private/wii/title/rupe/content.bin"));
    EXPECT_FALSE(fs::exists(card / "zulp.dol"));
    EXPECT_FALSE(fs::exists(card / "zulp.xml"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WizardChecksum,
    ::testing::Values(ChecksumCase{"Matches", true, false},
                      ChecksumCase{"MatchesInUpperCase", true, true},
                      ChecksumCase{"DoesNotMatch", false, false},
                      ChecksumCase{"MatchesOnACardWithoutManifest", true, false, false},
                      ChecksumCase{"DoesNotMatchOnACardWithoutManifest", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Another user planted the package's name as a link to the user's own file: the download
// replaces the link and never writes through it; the upgrade still works.
TEST(WizardPackageFile, ALinkAtThePackagePathIsNotFollowed) {
  TestEnvironment environment;
  CardSystem system({true});
  TempFolder home;
  WriteFile(home.path() / ".bashrc", "the user's own settings");
  fs::create_directories(environment.Korvane());
  fs::create_symlink(home.path() / ".bashrc", environment.Korvane() / "zulp.zip");
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()));
  EXPECT_TRUE(RunThrough().isEmpty());
  EXPECT_EQ(ReadFile(home.path() / ".bashrc"), "the user's own settings");
  ExpectUpgraded(system.Card('D'));
  EXPECT_FALSE(fs::exists(environment.Korvane() / "zulp.zip"));
}

// A TMPDIR that other users can write to, with the link planted there: the program takes a
// private folder of its own instead and leaves TMPDIR alone.
TEST(WizardPackageFile, ATmpdirOthersCanWriteToIsNotUsed) {
  TestEnvironment environment;
  CardSystem system({true});
  TempFolder home;
  WriteFile(home.path() / ".bashrc", "the user's own settings");
  fs::permissions(environment.Temp(), fs::perms::all, fs::perm_options::replace);
  fs::create_directories(environment.Korvane());
  fs::permissions(environment.Korvane(), fs::perms::all, fs::perm_options::replace);
  fs::create_symlink(home.path() / ".bashrc", environment.Korvane() / "zulp.zip");
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()));
  EXPECT_TRUE(RunThrough().isEmpty());
  EXPECT_EQ(ReadFile(home.path() / ".bashrc"), "the user's own settings");
  EXPECT_TRUE(fs::is_symlink(environment.Korvane() / "zulp.zip"));
  ExpectUpgraded(system.Card('D'));
}

// Closing the window while the package downloads (here: stalled at half) stops the download: no
// message box, no package left, the card untouched, and the wizard ends at once.
// A close while the server takes its time over the manifest ends the check's wait at once: the
// wizard ends within 2 s (not after the check's minute), with no box, no package asked for and
// the card untouched.
TEST(WizardClosing, ACloseDuringTheVersionCheckEndsItsWaitAndTheWizardQuietly) {
  TestEnvironment environment;
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()), /*holdPackage=*/false,
                      std::chrono::seconds(50));
  bool boxSeen = false;
  std::chrono::steady_clock::time_point closedAt;
  Script script;
  script.Always([&] { boxSeen = boxSeen || OpenMessageBox() != nullptr; })
      .Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("drive page", SettledOn(kDriveSelectionPage), [] { Click(ID_WIZNEXT); })
      .Then(
          "the manifest asked for",
          // The server records a request once it is answered; by half a second into the check
          // the request is on its way.
          [&, since = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
            if (ActivePage() != kDownloadingPage || server.ManifestAnswered()) return false;
            if (!since) since = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - *since > std::chrono::milliseconds(500);
          },
          [&] {
            closedAt = std::chrono::steady_clock::now();
            SheetWidget()->close();  // the close button, Alt+F4
          });
  EXPECT_FALSE(RunWizard());
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(script.Done());
  EXPECT_FALSE(boxSeen);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - closedAt).count(), 2000);
  EXPECT_FALSE(server.ManifestAnswered());
  EXPECT_FALSE(server.PackageRequested());
  ExpectUntouched(system.Card('D'));
}

TEST(WizardClosing, ACloseDuringTheDownloadStopsItAndEndsTheWizardQuietly) {
  TestEnvironment environment;
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()), /*holdPackage=*/true);
  bool boxSeen = false;
  std::chrono::steady_clock::time_point closedAt;
  Script script;
  script.Always([&] { boxSeen = boxSeen || OpenMessageBox() != nullptr; })
      .Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("drive page", SettledOn(kDriveSelectionPage), [] { Click(ID_WIZNEXT); })
      .Then(
          "download under way",
          [&] {
            return OnPage(kDownloadingPage) && server.PackageRequested() &&
                   fs::exists(environment.Korvane() / "zulp.zip");
          },
          [&] {
            closedAt = std::chrono::steady_clock::now();
            SheetWidget()->close();  // the close button, Alt+F4
          });
  EXPECT_FALSE(RunWizard());
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(script.Done());
  EXPECT_FALSE(boxSeen);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - closedAt).count(), 2000);
  EXPECT_TRUE(fs::is_empty(environment.Korvane()));
  ExpectUntouched(system.Card('D'));
}

// A close during the installation waits: the run goes on to its end (the card upgraded), and
// then the wizard closes by itself, with no message box on the way. The package is large enough
// that the installation is seen under way.
TEST(WizardClosing, ACloseDuringTheInstallationWaitsUntilTheRunHasEnded) {
  TestEnvironment environment;
  CardSystem system({true});
  std::map<std::string, std::string> files = SamplePackageFiles();
  for (int i = 0; i < 1500; ++i) {
    files["private/zulp/extra/" + std::to_string(i) + ".bin"] = std::string(2048, 'a' + i % 26);
  }
  UpdateServer server("2.0", BuildPackage(files));
  bool boxSeen = false;
  bool openAfterTheClose = false;
  Script script;
  script.Always([&] { boxSeen = boxSeen || OpenMessageBox() != nullptr; })
      .Then("instruction page", SettledOn(kInstructionPage), [] { Click(ID_WIZNEXT); })
      .Then("drive page", SettledOn(kDriveSelectionPage), [] { Click(ID_WIZNEXT); })
      .Then(
          "installation under way",
          [] {
            return OnPage(kDownloadingPage) &&
                   PageText(kDownloadingPage, IDC_STATUS) == Label(u"[EXTRACT_MSG]");
          },
          [&] {
            SheetWidget()->close();
            openAfterTheClose = OnPage(kDownloadingPage);
          });
  EXPECT_FALSE(RunWizard());
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(openAfterTheClose);
  EXPECT_FALSE(boxSeen);
  ExpectUpgraded(system.Card('D'));
  EXPECT_TRUE(fs::is_empty(environment.Korvane()));
}

}  // namespace
