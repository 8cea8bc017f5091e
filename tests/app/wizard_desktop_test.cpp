// The wizard as a keyboard user and a screen reader meet it: keys go to the widget that has the
// focus, as the keyboard delivers them, and the pages are read through Qt's accessibility
// interfaces, as the platform's accessibility bridge reads them.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QtTest/QTest>
#include <memory>

#include "framework/core/messages.h"
#include "framework/ui/property_sheet.h"
#include "pages/page_ids.h"
#include "upgrade/update_server.h"
#include "wizard_test_support.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

using namespace wizard_test;

bool OnPage(int index) {
  QWidget* sheet = SheetWidget();
  return sheet != nullptr && sheet->isVisible() && ActivePage() == index &&
         OpenMessageBox() == nullptr && QApplication::activeModalWidget() == sheet;
}

std::function<bool()> SettledOn(int index, int shownButton) {
  return Settled([index, shownButton] { return OnPage(index) && Shown(shownButton); });
}

// A key as the keyboard gives it: to the widget with the focus. The window on top is made the
// active one first, as a window manager does when a box over it closes (the offscreen platform
// has none).
void ActivateTop() {
  QWidget* top = QApplication::activeModalWidget();
  if (top != nullptr && QApplication::activeWindow() != top) {
    top->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(top));
  }
}

void Press(Qt::Key key) {
  ActivateTop();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr) << "no widget has the focus";
  QTest::keyClick(focus, key);
}

QDialog* AboutBox() {
  auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  return box != nullptr && box->isVisible() && box->windowTitle() == "About Pelmo_Upgrader"
             ? box
             : nullptr;
}

// What a user sees as focused: the window itself, the drive list, or a button or link by name.
QString Describe(QWidget* widget) {
  if (widget == nullptr) return "nothing";
  if (widget == SheetWidget()) return "window";
  if (qobject_cast<QComboBox*>(widget) != nullptr) return "drive list";
  if (!widget->accessibleName().isEmpty()) return widget->accessibleName();
  return widget->metaObject()->className();
}

// The focus, then where each Tab takes it, until it comes back.
QStringList TabCycle() {
  ActivateTop();
  QStringList seen{Describe(QApplication::focusWidget())};
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : SheetWidget(),
                    Qt::Key_Tab);
    seen << Describe(QApplication::focusWidget());
    if (seen.back() == seen.front() || seen.back() == seen[seen.size() - 2]) break;
  }
  return seen;
}

// ---- Return ends the wizard on the finish page --------------------------------------------

struct RunCase {
  const char* name;
  bool reachable;  // false: the download fails and the failure text is shown
};

class ReturnThroughTheWizard : public ::testing::TestWithParam<RunCase> {};

// Return alone, from the first page to the end: Next twice, OK on the error box, then Finish.
// The focus never rests on the About link, so Return never opens the About box.
TEST_P(ReturnThroughTheWizard, PressesNextThenFinishAfterTheRun) {
  TestEnvironment environment;
  CardSystem system({true});
  std::unique_ptr<UpdateServer> server;
  if (GetParam().reachable) {
    server = std::make_unique<UpdateServer>("2.0", BuildPackage(SamplePackageFiles()));
  } else {
    upgrade::PointEngineAtHost(UnreachableHost());
  }
  bool aboutOpened = false;
  bool finished = false;
  QString finishText;
  Script script;
  script.Always([&] { aboutOpened = aboutOpened || AboutBox() != nullptr; })
      .Then("instruction page", SettledOn(kInstructionPage, ID_WIZNEXT),
            [] { Press(Qt::Key_Return); })
      .Then("drive page", SettledOn(kDriveSelectionPage, ID_WIZNEXT),
            [] { Press(Qt::Key_Return); });
  if (!GetParam().reachable) {
    script.Then(
        "download error box", [] { return OpenMessageBox() != nullptr; },
        [] { Press(Qt::Key_Return); });
  }
  script.Then("finish page", SettledOn(kFinishPage, ID_WIZFINISH), [&] {
    finishText = PageText(kFinishPage, IDC_FINISH_TEXT);
    ActivateTop();
    EXPECT_EQ(QApplication::focusWidget(), SheetButton(ID_WIZFINISH));
    Press(Qt::Key_Return);
  });
  // Only Finish or Cancel ends the modal run, and Cancel is disabled on the finish page.
  RunWizard();
  finished = Sheet() == nullptr;
  upgrade::PointEngineAtHost("");
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(finished);
  EXPECT_FALSE(aboutOpened);
  EXPECT_EQ(finishText, Label(GetParam().reachable ? u"[FINISH_MSG]" : u"[FINISH_ERROR]"));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ReturnThroughTheWizard,
                         ::testing::Values(RunCase{"Success", true}, RunCase{"Failure", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tab to the About link, Return opens the box, Return closes it, and the next Return is Next's.
TEST(ReturnAfterTheAboutBox, PressesNext) {
  TestEnvironment environment;
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()));
  QString focusedBeforeReturn;
  Script script;
  script
      .Then("instruction page", SettledOn(kInstructionPage, ID_WIZNEXT),
            [] {
              for (int i = 0;
                   i < 4 && Describe(QApplication::focusWidget()) != "About Pelmo Upgrader...";
                   ++i) {
                Press(Qt::Key_Tab);
              }
              EXPECT_EQ(Describe(QApplication::focusWidget()), "About Pelmo Upgrader...");
              Press(Qt::Key_Return);
            })
      .Then(
          "about box", [] { return AboutBox() != nullptr; }, [] { Press(Qt::Key_Return); })
      .Then("instruction page again", SettledOn(kInstructionPage, ID_WIZNEXT),
            [&] {
              ActivateTop();
              focusedBeforeReturn = Describe(QApplication::focusWidget());
              Press(Qt::Key_Return);
            })
      .Then("drive page", SettledOn(kDriveSelectionPage, ID_WIZNEXT), [] { Click(IDCANCEL); });
  RunWizard();
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(focusedBeforeReturn, "Next");
}

// Return presses the push button that has the focus: on Cancel it ends the wizard where it is.
TEST(ReturnOnAFocusedCancel, EndsTheWizard) {
  TestEnvironment environment;
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()));
  bool driveShown = false;
  Script script;
  script.Always([&] { driveShown = driveShown || OnPage(kDriveSelectionPage); })
      .Then("instruction page", SettledOn(kInstructionPage, ID_WIZNEXT), [] {
        Press(Qt::Key_Tab);
        EXPECT_EQ(Describe(QApplication::focusWidget()), "Cancel");
        Press(Qt::Key_Return);
      });
  RunWizard();
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(Sheet(), nullptr);
  EXPECT_FALSE(driveShown);
}

// ---- Tab order and what a screen reader reads, page by page -------------------------------

struct Node {
  QAccessible::Role role;
  QString name;
  bool focusable;
};

// The objects of the window a screen reader can reach: those not hidden, in tree order.
void Collect(QAccessibleInterface* node, std::vector<Node>& nodes, QStringList& silent,
             QStringList& hidden) {
  if (node == nullptr) return;
  const QAccessible::State state = node->state();
  const QString name = node->text(QAccessible::Name);
  if (node->role() == QAccessible::Separator ||
      (node->role() == QAccessible::StaticText && name.isEmpty())) {
    silent << QString("role %1").arg(node->role());
  }
  if (state.invisible) hidden << QString("role %1 %2").arg(node->role()).arg(name);
  if (!state.invisible) nodes.push_back({node->role(), name, state.focusable != 0});
  // A drop-down list's child is its list, shown while it is open.
  if (node->role() == QAccessible::ComboBox) return;
  for (int i = 0; i < node->childCount(); ++i) Collect(node->child(i), nodes, silent, hidden);
}

struct PageReading {
  QString heading;
  QStringList buttons;  // names of the push buttons shown
  QStringList links;
  QStringList unnamedFocusable;
  QStringList silent;  // separators and empty texts in the tree
  QStringList hidden;  // hidden objects in the tree (a button not offered, a hidden check box)
};

PageReading ReadPage() {
  std::vector<Node> nodes;
  PageReading reading;
  Collect(QAccessible::queryAccessibleInterface(SheetWidget()), nodes, reading.silent,
          reading.hidden);
  for (const Node& node : nodes) {
    if (node.role == QAccessible::Heading) reading.heading = node.name;
    if (node.role == QAccessible::Button) reading.buttons << node.name;
    if (node.role == QAccessible::Link) reading.links << node.name;
    if (node.focusable && node.name.isEmpty())
      reading.unnamedFocusable << QString("role %1").arg(node.role);
  }
  return reading;
}

struct LanguageCase {
  const char* name;
  const char* locale;
  QStringList instructionButtons;  // Back, Next, Cancel as a screen reader says them
  QStringList finishButtons;       // Back, Finish, Cancel
};

class PagesRead : public ::testing::TestWithParam<LanguageCase> {};

// Each page: the focus cycle of Tab, the heading, the buttons' and the link's names, no unnamed
// focusable object, no separator or empty text. (What the desktop's accessibility bus hears of a
// page change is checked under a real X server: tests/checks/accessibility.sh.)
TEST_P(PagesRead, WithTabInTheVisualOrderAndAHeading) {
  TestEnvironment environment(GetParam().locale);
  CardSystem system({true});
  UpdateServer server("2.0", BuildPackage(SamplePackageFiles()), /*holdPackage=*/true);
  const QString about = "About Pelmo Upgrader...";
  std::map<int, QStringList> tabs;
  std::map<int, PageReading> readings;
  QString shownDrive;
  QString readDrive;
  QStringList selectedDrives;
  auto look = [&](int page) {
    readings[page] = ReadPage();
    tabs[page] = TabCycle();
  };
  Script script;
  script
      .Then("instruction page", SettledOn(kInstructionPage, ID_WIZNEXT),
            [&] {
              look(kInstructionPage);
              Click(ID_WIZNEXT);
            })
      .Then("drive page", SettledOn(kDriveSelectionPage, ID_WIZNEXT),
            [&] {
              look(kDriveSelectionPage);
              // The drive shown, as a screen reader reads it: the list's text, and its entry
              // selected in the list.
              auto* list = qobject_cast<QComboBox*>(
                  ControlWidget(Sheet()->GetPage(kDriveSelectionPage), IDC_DRIVE_LIST));
              ASSERT_NE(list, nullptr);
              shownDrive = list->currentText();
              QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(list);
              if (QAccessibleTextInterface* text = combo->textInterface())
                readDrive = text->text(0, text->characterCount());
              QAccessibleInterface* entries = combo->child(0);
              for (int i = 0; entries != nullptr && i < entries->childCount(); ++i) {
                QAccessibleInterface* entry = entries->child(i);
                if (entry != nullptr && entry->state().selected)
                  selectedDrives << entry->text(QAccessible::Name);
              }
              Click(ID_WIZNEXT);
            })
      .Then("downloading", Settled([&] {
              return OnPage(kDownloadingPage) && !Usable(ID_WIZNEXT) &&
                     PageText(kDownloadingPage, IDC_STATUS) == Label(u"[DOWNLOAD_MSG_DL]");
            }),
            [&] {
              look(kDownloadingPage);
              server.Release();
            })
      .Then("finish page", SettledOn(kFinishPage, ID_WIZFINISH), [&] {
        look(kFinishPage);
        Click(ID_WIZFINISH);
      });
  RunWizard();
  ASSERT_TRUE(script.Done());

  EXPECT_FALSE(shownDrive.isEmpty());
  EXPECT_EQ(readDrive, shownDrive);
  EXPECT_EQ(selectedDrives, QStringList{shownDrive});

  const QStringList& names = GetParam().instructionButtons;
  const QStringList& finishNames = GetParam().finishButtons;
  const QString& next = names[1];
  const QString& cancel = names[2];
  const QString& finish = finishNames[1];
  EXPECT_EQ(tabs[kInstructionPage], (QStringList{next, cancel, about, next}));
  EXPECT_EQ(tabs[kDriveSelectionPage],
            (QStringList{"drive list", about, next, cancel, "drive list"}));
  const std::map<int, QString> titles{{kInstructionPage, Label(u"[INSTRUCTION_TITLE]")},
                                      {kDriveSelectionPage, Label(u"[DRIVE_SEL_TITLE]")},
                                      {kDownloadingPage, Label(u"[DOWNLOAD_TITLE]")},
                                      {kFinishPage, Label(u"[FINISH_TITLE]")}};
  // Nothing on the downloading page takes the focus: the page itself has it, named by its title.
  EXPECT_EQ(tabs[kDownloadingPage], (QStringList{titles.at(kDownloadingPage), about, about}));
  EXPECT_EQ(tabs[kFinishPage], (QStringList{finish, about, finish}));
  for (const auto& [page, reading] : readings) {
    SCOPED_TRACE(page);
    EXPECT_EQ(reading.heading, titles.at(page));
    EXPECT_EQ(reading.buttons, page == kFinishPage ? finishNames : names);
    EXPECT_EQ(reading.links, QStringList{about});
    EXPECT_EQ(reading.unnamedFocusable, QStringList{});
    EXPECT_EQ(reading.silent, QStringList{});
    EXPECT_EQ(reading.hidden, QStringList{});
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PagesRead,
                         ::testing::Values(LanguageCase{"English",
                                                        "en_US.UTF-8",
                                                        {"Back", "Next", "Cancel"},
                                                        {"Back", "Finish", "Cancel"}},
                                           LanguageCase{"Japanese",
                                                        "ja_JP.UTF-8",
                                                        {"戻る", "次へ", "キャンセル"},
                                                        {"戻る", "完了", "キャンセル"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
