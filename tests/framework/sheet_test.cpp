/*
 * Exercises the Qt-backed property sheet as a wizard: each test builds a sheet and its pages,
 * hands RunModal a script that drives the sheet from inside the modal loop, and notes what the
 * widgets showed into locals that are checked once DoModal has returned. PSM_SETWIZBUTTONS is
 * posted, not sent, so a script calls ProcessPosted between a post and any read of the buttons.
 * The tests cover how button flags map to shown buttons, skipping of refused pages, every way of
 * ending or closing the sheet, busy pages holding closes, the system menu, title and icons. A last
 * test checks AfxWinMain's start-up and exit path.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <string>
#include <vector>

#include "framework/core/win_app.h"
#include "framework/qt/accessible_widgets.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/win_app_ex.h"
#include "sheet_harness.h"

namespace {

// A wizard of three test pages; the sheet's settings as a Wizard97 wizard with a header.
struct Wizard {
  // Declared first, so the log whose address the pages keep is built before them and destroyed
  // after them.
  std::vector<std::string> log;
  CPropertySheet sheet{u"Test wizard"};
  TestPage first{103, "first", &log};
  TestPage second{104, "second", &log};
  TestPage third{106, "third", &log};

  Wizard() {
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.AddPage(&third);
    // Assigned after AddPage and replaces the whole flags word; PSH_WIZARD97 with PSH_HEADER gives
    // the header that TestPage's header title and subtitle flags fill.
    sheet.m_psh.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD | PSH_WATERMARK | PSH_HEADER |
                          PSH_WIZARD97 | PSH_NOCONTEXTHELP;
    sheet.m_psh.idbmHeader = 132;
  }
};

// Each row posts one flag set and reads the buttons back. Finish, when asked for, hides Next even
// if PSWIZB_NEXT is also set, and Back is enabled only by PSWIZB_BACK. With no flags at all, Next
// is still shown but disabled, and PSWIZB_DISABLEDFINISH shows Finish disabled.
TEST(Sheet, ButtonStateAfterEachPost) {
  struct Case {
    LPARAM flags;
    ButtonState shown;
  };
  const Case cases[] = {
      {0, {false, true, false, false, false}},
      {PSWIZB_BACK, {true, true, false, false, false}},
      {PSWIZB_NEXT, {false, true, true, false, false}},
      {PSWIZB_BACK | PSWIZB_NEXT, {true, true, true, false, false}},
      {PSWIZB_FINISH, {false, false, false, true, true}},
      {PSWIZB_BACK | PSWIZB_FINISH, {true, false, false, true, true}},
      {PSWIZB_NEXT | PSWIZB_FINISH, {false, false, false, true, true}},
      {PSWIZB_DISABLEDFINISH, {false, false, false, true, false}},
  };
  Wizard wizard;
  std::vector<ButtonState> seen;
  INT_PTR result = RunModal(wizard.sheet, [&] {
    for (const Case& c : cases) {
      // Posted, so without the ProcessPosted that follows, ShownButtons would read the previous
      // row's state.
      wizard.sheet.PostMessage(PSM_SETWIZBUTTONS, 0, c.flags);
      ProcessPosted();
      seen.push_back(ShownButtons(wizard.sheet));
    }
    // Ends the modal run, giving the IDCANCEL checked below.
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  // An assertion, so the indexed loop below never reads past `seen` if the script stopped early.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], cases[i].shown) << "flags " << cases[i].flags;
}

// The second page posts Back|Next and then Finish while it activates. Read inside its activation,
// the buttons still show the first page's Next-only state. After ProcessPosted both posts have
// run, and the later one, Finish, is what shows.
TEST(Sheet, PostsFromAnActivationTakeEffectAfterItAndTheLaterDecides) {
  Wizard wizard;
  ButtonState duringActivation{};
  wizard.second.onActivate = [&](TestPage& page) {
    page.Sheet()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
    page.Sheet()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_FINISH);
    duringActivation = ShownButtons(*page.Sheet());
  };
  ButtonState after{};
  RunModal(wizard.sheet, [&] {
    wizard.sheet.PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
    ProcessPosted();
    // A sent press, so the second page's activation, with its two posts, has run before this
    // returns.
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT);
    ProcessPosted();
    after = ShownButtons(wizard.sheet);
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);
  });
  EXPECT_EQ(duringActivation,
            (ButtonState{false, true, true, false, false}));  // still the first page's
  EXPECT_EQ(after, (ButtonState{false, false, false, true, true}));
}

// The second page refuses activation. Next from index 0 tries it, is refused and lands on index 2.
// Back from 2 tries it again and lands on 0. So the log holds five activations, the refused page
// appearing twice.
TEST(Sheet, RefusedActivationIsSkippedInTheDirectionOfTravel) {
  Wizard wizard;
  wizard.second.accept = false;
  int afterNext = -1;
  int afterBack = -1;
  bool secondShown = true;
  RunModal(wizard.sheet, [&] {
    wizard.sheet.PostMessage(PSM_SETWIZBUTTONS, 0,
                             0);  // Next disabled: the press works all the same
    ProcessPosted();
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT);
    afterNext = wizard.sheet.GetActiveIndex();
    // The page's widget may not exist if it was never shown, so it is tested for null before
    // isVisible.
    secondShown = wizard.second.GetWidget() && wizard.second.GetWidget()->isVisible();
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_BACK);
    afterBack = wizard.sheet.GetActiveIndex();
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);
  });
  EXPECT_EQ(afterNext, 2);
  EXPECT_EQ(afterBack, 0);
  EXPECT_FALSE(secondShown);
  EXPECT_EQ(wizard.log,
            (std::vector<std::string>{"activate first", "activate second", "activate third",
                                      "activate second", "activate first"}));
}

// A new Wizard for each case, because a finished run destroys the sheet's window. Each case clicks
// the real widget rather than sending PSM_PRESSBUTTON.
TEST(Sheet, FinishAndCancelEndTheModalRunThroughTheRealButtons) {
  struct Case {
    LPARAM flags;
    int button;
    INT_PTR result;
  };
  const Case cases[] = {{PSWIZB_FINISH, ID_WIZFINISH, ID_WIZFINISH},
                        {PSWIZB_NEXT, IDCANCEL, IDCANCEL}};
  for (const Case& c : cases) {
    Wizard wizard;
    INT_PTR result = RunModal(wizard.sheet, [&] {
      wizard.sheet.PostMessage(PSM_SETWIZBUTTONS, 0, c.flags);
      ProcessPosted();
      QTest::mouseClick(WidgetOfItem(wizard.sheet, c.button), Qt::LeftButton);
    });
    EXPECT_EQ(result, c.result) << c.button;
    EXPECT_EQ(wizard.sheet.GetWidget(), nullptr);  // the window is gone after the run
  }
}

// The app and its ID_HELP handler are made before the Wizard, since only pages made after the
// handler exists get a Help button.
TEST(Sheet, HelpIsControl9AndCancelControl2) {
  CWinAppEx app;
  app.SetCommandHandler(ID_HELP, [&app] { app.OnHelp(); });
  Wizard wizard;  // pages made after the Help handler exists have a Help button
  bool helpShownAtStart = false;
  bool helpShownAfterHide = true;
  bool cancelEnabledAfterDisable = true;
  RunModal(wizard.sheet, [&] {
    helpShownAtStart = WidgetOfItem(wizard.sheet, IDHELP)->isVisible();
    // Changed through the CWnd wrappers and read back through the widgets, so the test checks that
    // calls on the wrappers reach the widgets.
    wizard.sheet.GetDlgItem(IDHELP)->ShowWindow(SW_HIDE);
    wizard.sheet.GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
    helpShownAfterHide = WidgetOfItem(wizard.sheet, IDHELP)->isVisible();
    cancelEnabledAfterDisable = WidgetOfItem(wizard.sheet, IDCANCEL)->isEnabled();
    QTest::keyClick(wizard.sheet.GetWidget(), Qt::Key_Escape);  // Cancel is disabled: no effect
    wizard.sheet.PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_FINISH);
    ProcessPosted();
    // Finish is what ends this run; Escape above left it open because Cancel was disabled.
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_FINISH);
  });
  EXPECT_TRUE(helpShownAtStart);
  EXPECT_FALSE(helpShownAfterHide);
  EXPECT_FALSE(cancelEnabledAfterDisable);
}

// While the first page is busy, each of the five close routes leaves the window open. After
// SetBusy(false), the plain close ends the run as Cancel.
TEST(Sheet, NothingClosesTheSheetWhileTheActivePageIsBusy) {
  Wizard wizard;
  bool stillOpen = false;
  INT_PTR result = RunModal(wizard.sheet, [&] {
    wizard.first.SetBusy(true);
    QWidget* window = wizard.sheet.GetWidget();
    window->close();                                          // the close button, Alt+F4
    QTest::keyClick(window, Qt::Key_Escape);                  // Escape
    wizard.sheet.SendMessage(WM_SYSCOMMAND, SC_CLOSE);        // the menu's Close
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);  // Cancel
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_FINISH);  // Finish
    // Lets anything the close attempts posted take effect before visibility is read.
    ProcessPosted();
    stillOpen = window->isVisible();
    wizard.first.SetBusy(false);
    window->close();
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(result, IDCANCEL);
}

// A close of the window while the page is busy is held: the page hears of it at once, the sheet
// stays open while the page is busy and then closes as Cancel does, with nothing more to do.
TEST(Sheet, ACloseWhileThePageIsBusyIsHeldUntilItIsNoLongerBusy) {
  Wizard wizard;
  bool openWhileBusy = false;
  const INT_PTR result = RunModal(wizard.sheet, [&] {
    wizard.first.SetBusy(true);
    QWidget* window = wizard.sheet.GetWidget();
    window->close();  // the close button, Alt+F4
    ProcessPosted();
    openWhileBusy = window->isVisible();
    wizard.first.SetBusy(false);
    // The script never closes the sheet itself. Unless the held close ends the run here,
    // RunModal's fallback closes the sheet and adds a failure.
    ProcessPosted();
  });
  EXPECT_TRUE(openWhileBusy);
  EXPECT_EQ(result, IDCANCEL);
  // Exactly one notice, although the close was held across a ProcessPosted and a change of busy
  // state.
  EXPECT_EQ(std::count(wizard.log.begin(), wizard.log.end(), "close while busy first"), 1);
}

// A sheet that notes the system commands it receives, as the program's sheet handles its About
// item.
class MenuSheet : public CPropertySheet {
 public:
  using CPropertySheet::CPropertySheet;
  // Every system command in order of arrival, including the ones passed on to the base class.
  std::vector<UINT> commands;
  BOOL OnInitDialog() override {
    CPropertySheet::OnInitDialog();
    // With FALSE, GetSystemMenu returns the window's menu for changing rather than resetting it.
    CMenu* menu = GetSystemMenu(FALSE);
    menu->AppendMenu(MF_SEPARATOR);
    // The item's ID is the one OnSysCommand compares with after masking.
    menu->AppendMenu(MF_STRING, 0x0010, u"&About the test...");
    return TRUE;
  }
  void OnSysCommand(UINT nID, LPARAM lParam) override {
    commands.push_back(nID);
    // The system uses the low four bits of a system command ID, so the ID is masked before
    // comparing. The appended item stops here; everything else, Close among them, goes to the base
    // class.
    if ((nID & 0xFFF0) != 0x0010) CPropertySheet::OnSysCommand(nID, lParam);
  }
};

// Turns a menu into comparable strings, with "-" for each separator, so the menus opened by key
// and by click can be checked as equal.
QStringList MenuTexts(QWidget* menu) {
  QStringList texts;
  for (QAction* action : qobject_cast<QMenu*>(menu)->actions())
    texts << (action->isSeparator() ? "-" : action->text());
  return texts;
}

// Index follows the order that MenuTexts lists.
void Trigger(QWidget* menu, int index) {
  qobject_cast<QMenu*>(menu)->actions().at(index)->trigger();
}

// Alt+Space and a right click on the header open the same system menu: Close, a separator, then
// the appended item.
TEST(Sheet, SystemMenuByAltSpaceAndRightClickOnTheHeader) {
  std::vector<std::string> log;
  MenuSheet sheet(u"Menu test");
  TestPage page(103, "only", &log);
  sheet.AddPage(&page);
  sheet.m_psh.dwFlags = PSH_WIZARD | PSH_HEADER | PSH_WIZARD97;
  QStringList byKey;
  QStringList byClick;
  INT_PTR result = RunModal(sheet, [&] {
    QTest::keyClick(sheet.GetWidget(), Qt::Key_Space, Qt::AltModifier);
    // On failure the script returns at once, and RunModal then closes the sheet.
    ASSERT_NE(sheet.GetOpenSystemMenu(), nullptr);
    byKey = MenuTexts(sheet.GetOpenSystemMenu());
    // Index 2 is the appended item; it records 0x0010, and the menu is then closed by hand.
    Trigger(sheet.GetOpenSystemMenu(), 2);  // the appended item
    sheet.GetOpenSystemMenu()->close();
    QTest::mouseClick(sheet.GetHeaderWidget(), Qt::RightButton, {}, QPoint(10, 10));
    ASSERT_NE(sheet.GetOpenSystemMenu(), nullptr);
    byClick = MenuTexts(sheet.GetOpenSystemMenu());
    // Index 0, Close, records SC_CLOSE (0xF060) and ends the run as Cancel.
    Trigger(sheet.GetOpenSystemMenu(), 0);  // Close
  });
  EXPECT_EQ(byKey, (QStringList{"&Close\tAlt+F4", "-", "&About the test..."}));
  EXPECT_EQ(byClick, byKey);
  EXPECT_EQ(sheet.commands, (std::vector<UINT>{0x0010, 0xF060}));
  EXPECT_EQ(result, IDCANCEL);
}

// Where no window manager takes Alt+Space, it reaches the focused control: it opens the menu
// there too, and no modified Space, Enter or Return presses the focused or the default button.
TEST(Sheet, AltSpaceOnAFocusedButtonOpensTheMenuAndModifiedKeysPressNothing) {
  std::vector<std::string> log;
  MenuSheet sheet(u"Keys test");
  TestPage first(103, "first", &log);
  TestPage second(104, "second", &log);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  sheet.m_psh.dwFlags = PSH_WIZARD | PSH_HEADER | PSH_WIZARD97;
  bool menuOpened = false;
  std::vector<std::string> logBeforePlainSpace;
  INT_PTR result = RunModal(sheet, [&] {
    // ProcessPosted follows, so the enabled Next is in place before any key reaches it.
    sheet.SetWizardButtons(PSWIZB_NEXT);
    ProcessPosted();
    for (const int id : {ID_WIZNEXT, IDCANCEL}) {
      QWidget* button = framework::qt::WidgetOf(sheet.GetDlgItem(id));
      button->setFocus();
      QTest::keyClick(button, Qt::Key_Space, Qt::AltModifier);
      menuOpened = sheet.GetOpenSystemMenu() != nullptr;
      ASSERT_TRUE(menuOpened);
      sheet.GetOpenSystemMenu()->close();
      ProcessPosted();
      for (const Qt::KeyboardModifiers modifiers :
           {Qt::KeyboardModifiers(Qt::AltModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
            Qt::KeyboardModifiers(Qt::MetaModifier), Qt::AltModifier | Qt::ShiftModifier}) {
        for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
          QTest::keyClick(button, key, modifiers);
        }
        // Alt+Space is skipped here because it opens the menu instead of pressing anything.
        if (modifiers != Qt::AltModifier) QTest::keyClick(button, Qt::Key_Space, modifiers);
        // A menu left open by a key would take the next key, so any open menu is closed first.
        if (QWidget* menu = sheet.GetOpenSystemMenu()) menu->close();
      }
      ProcessPosted();
    }
    // Taken before the plain Space; at this point it must hold only the first page's activation.
    logBeforePlainSpace = log;
    // Unmodified, Space still presses the focused button.
    QWidget* next = framework::qt::WidgetOf(sheet.GetDlgItem(ID_WIZNEXT));
    next->setFocus();
    QTest::keyClick(next, Qt::Key_Space);
    ProcessPosted();
    // This close gives the single 0xF060 expected below.
    sheet.GetWidget()->close();
  });
  EXPECT_TRUE(menuOpened);
  EXPECT_EQ(logBeforePlainSpace, (std::vector<std::string>{"activate first"}));
  EXPECT_EQ(log, (std::vector<std::string>{"activate first", "activate second"}));
  EXPECT_EQ(sheet.commands, (std::vector<UINT>{0xF060}));  // only the final close
  EXPECT_EQ(result, IDCANCEL);
}

// Each string item appended to the system menu also appears as a link button beside the wizard
// buttons. Its accessible name has no ampersand, and clicking it delivers the item's ID through
// OnSysCommand just as the menu does.
TEST(Sheet, TheProgramsMenuItemsAreLinksBesideTheButtons) {
  std::vector<std::string> log;
  MenuSheet sheet(u"Link test");
  TestPage page(103, "only", &log);
  sheet.AddPage(&page);
  sheet.m_psh.dwFlags = PSH_WIZARD | PSH_HEADER | PSH_WIZARD97;
  QStringList links;
  INT_PTR result = RunModal(sheet, [&] {
    for (auto* link : sheet.GetWidget()->findChildren<framework::qt::LinkButton*>()) {
      links << link->accessibleName();
      EXPECT_TRUE(link->isVisible());
      link->click();
    }
    sheet.GetWidget()->close();
  });
  EXPECT_EQ(links, QStringList{"About the test..."});
  EXPECT_EQ(sheet.commands, (std::vector<UINT>{0x0010, 0xF060}));
  EXPECT_EQ(result, IDCANCEL);
}

// Icons and a UTF-16 title are set through messages and SetWindowText, then read back from the
// widget and from GetWindowText to check both ways agree.
TEST(Sheet, HeaderTitleCaptionAndIcons) {
  Wizard wizard;
  CWinAppEx app;
  HICON icon = app.LoadIcon(101);
  ASSERT_NE(icon, nullptr);
  QString title;
  bool iconSet = false;
  RunModal(wizard.sheet, [&] {
    wizard.sheet.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    wizard.sheet.SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    wizard.sheet.SetWindowText(u"\u30a2\u30c3\u30d7\u30b0\u30ec\u30fc\u30c9");
    title = wizard.sheet.GetWidget()->windowTitle();
    iconSet = !wizard.sheet.GetWidget()->windowIcon().isNull();
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);
  });
  EXPECT_EQ(title, QString::fromUtf16(u"\u30a2\u30c3\u30d7\u30b0\u30ec\u30fc\u30c9"));
  EXPECT_TRUE(iconSet);
  EXPECT_EQ(wizard.sheet.GetWindowText(), u"\u30a2\u30c3\u30d7\u30b0\u30ec\u30fc\u30c9");
}

}  // namespace

namespace {

// Returning FALSE from InitInstance means no message loop runs, so AfxWinMain goes straight to
// ExitInstance and returns its 7.
class StartApp : public CWinAppEx {
 public:
  bool ran = false;
  bool ranOnMainThread = false;
  BOOL InitInstance() override {
    ran = true;
    ranOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    return FALSE;  // no message loop
  }
  int ExitInstance() override { return 7; }
};

// The test expects that building the app is enough for AfxGetApp to return it.
TEST(WinApp, AfxWinMainCallsInitInstanceAndAnswersExitInstance) {
  StartApp app;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(AfxWinMain(1, argv), 7);
  EXPECT_TRUE(app.ran);
  EXPECT_TRUE(app.ranOnMainThread);
  EXPECT_EQ(AfxGetApp(), &app);
}

}  // namespace
