/*
 * Tests a sheet driven from worker threads. RunPage's activation starts a worker that sends
 * progress positions to the bar and then presses Next. Meanwhile the main thread's script waits
 * with WaitUntil inside the modal loop, and OutcomePage notes what it saw on activation. Run holds
 * the state the worker and the test share: `done` is atomic, and the other fields are written by
 * the worker and read only after `done` is set. A last test shows a message box from a worker and
 * clicks it away from a timer on the main thread.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/message_box.h"
#include "framework/core/thread.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/win_app_ex.h"
#include "sheet_harness.h"

namespace {

// Runs the main thread's event loop until `done` answers true.
void WaitUntil(const std::function<bool()>& done) {
  // Returns without starting a loop if the condition already holds.
  if (done()) return;
  QEventLoop loop;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  // Polls every millisecond while the nested loop keeps the main thread's events running.
  timer.start(1);
  loop.exec();
}

// The last page: notes what it saw when activated.
class OutcomePage : public CPropertyPage {
 public:
  OutcomePage() : CPropertyPage(106) {}
  bool success = true;  // written by the worker before its press of Next, like the program's flag
  bool seenSuccess = true;
  bool activated = false;
  BOOL OnSetActive() override {
    // Copied on activation, so the test sees the value the worker wrote just before its press of
    // Next.
    seenSuccess = success;
    activated = true;
    // Posted, so Finish shows only after the main thread processes posted events.
    GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_FINISH);
    return CPropertyPage::OnSetActive();
  }
};

// A progress bar that notes the position its real widget shows after every PBM_SETPOS.
class RecordingProgress : public CProgressCtrl {
 public:
  std::vector<int> shown;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    LRESULT result = CProgressCtrl::WindowProc(message, wParam, lParam);
    // Read after the base class has handled the message, so the record is the position the bar
    // displays, not the one requested.
    if (message == PBM_SETPOS) shown.push_back(qobject_cast<QProgressBar*>(GetWidget())->value());
    return result;
  }
};

// The running page: starts the worker from its activation and then sets the bar's range, as the
// program's downloading page does.
class RunPage : public CPropertyPage {
 public:
  RunPage() : CPropertyPage(105) {}
  RecordingProgress bar;
  AFX_THREADPROC proc = nullptr;
  void* param = nullptr;

  BOOL OnInitDialog() override {
    CPropertyPage::OnInitDialog();
    // The first range is 0..10; activation later widens it to 0..100, and positions up to 100 are
    // shown unclipped only if that widening came first.
    bar.SetRange(0, 10);
    return TRUE;
  }
  BOOL OnSetActive() override {
    GetParent()->PostMessage(PSM_SETWIZBUTTONS, 0, 0);
    // Busy for the worker's whole run, so closes are held while it works.
    SetBusy(true);
    AfxBeginThread(proc, param);
    bar.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    return CPropertyPage::OnSetActive();
  }

 protected:
  // Binds `bar` to the page's control 1003.
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 1003, bar); }
};

struct Run {
  RunPage* page;
  OutcomePage* outcome;
  // Number of positions the worker sends before pressing Next; zero in the first test.
  int sends = 0;
  // Each send's return value, which for PBM_SETPOS is the previous position.
  std::vector<LRESULT> answers;
  bool activationRanBeforeReturn = false;
  std::atomic<bool> done{false};
};

UINT RunWorker(void* param) {
  auto* run = static_cast<Run*>(param);
  for (int i = 0; i < run->sends; ++i)
    run->answers.push_back(run->page->bar.SendMessage(PBM_SETPOS, 50 + i % 51));
  run->outcome->success = false;
  run->page->GetParent()->SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT);
  // True only if the sent press returned after the outcome page had already been activated.
  run->activationRanBeforeReturn = run->outcome->activated;
  run->done = true;
  return 0;
}

struct RunWizard {
  CPropertySheet sheet{u"Run test"};
  RunPage page;
  OutcomePage outcome;
  // The final `{}` starts `done` at false.
  Run run{&page, &outcome, 0, {}, false, {}};
  RunWizard() {
    page.proc = RunWorker;
    page.param = &run;
    sheet.AddPage(&page);
    sheet.AddPage(&outcome);
    sheet.m_psh.dwFlags = PSH_WIZARD | PSH_WIZARD97 | PSH_HEADER;
  }
};

TEST(SheetThreads, PressNextFromAWorkerReturnsAfterTheNextActivationAndSeesItsFlag) {
  RunWizard wizard;
  INT_PTR result = RunModal(wizard.sheet, [&] {
    WaitUntil([&] { return wizard.run.done.load(); });
    // Lets the outcome page's posted Finish take effect so the Finish widget can be clicked.
    ProcessPosted();
    QTest::mouseClick(WidgetOfItem(wizard.sheet, ID_WIZFINISH), Qt::LeftButton);
  });
  EXPECT_EQ(result, ID_WIZFINISH);
  EXPECT_TRUE(wizard.run.activationRanBeforeReturn);
  EXPECT_FALSE(wizard.outcome.seenSuccess);
}

TEST(SheetThreads, TenThousandPositionsFromAWorkerAreAppliedInOrder) {
  RunWizard wizard;
  wizard.run.sends = 10000;
  RunModal(wizard.sheet, [&] {
    WaitUntil([&] { return wizard.run.done.load(); });
    wizard.sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_FINISH);
  });
  const std::vector<int>& shown = wizard.page.bar.shown;
  ASSERT_EQ(shown.size(), 10000u);
  ASSERT_EQ(wizard.run.answers.size(), 10000u);
  for (int i = 0; i < 10000; ++i) {
    // The range 0..100 set after the worker started is in place before the first position.
    ASSERT_EQ(shown[static_cast<std::size_t>(i)], 50 + i % 51) << i;
    // The first answer is the bar's starting 0; after that each answer is the previous send's
    // position, e.g. i = 1 answers 50.
    ASSERT_EQ(wizard.run.answers[static_cast<std::size_t>(i)], i == 0 ? 0 : 50 + (i - 1) % 51) << i;
  }
}

struct BoxRun {
  std::atomic<bool> returned{false};
  int answer = 0;
};

// Shows the box from the worker with AfxGetMainWnd as owner; the call blocks until OK is pressed.
UINT ShowBoxFromWorker(void* param) {
  auto* run = static_cast<BoxRun*>(param);
  run->answer =
      MessageBoxW(AfxGetMainWnd(), u"\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9\u306b\u5931\u6557",
                  u"Upgrader", MB_OK);
  run->returned = true;
  return 0;
}

TEST(SheetThreads, WorkerMessageBoxBlocksTheWorkerUntilOkIsPressed) {
  CWinAppEx app;
  std::vector<std::string> log;
  CPropertySheet sheet(u"Box test");
  TestPage page(103, "only", &log);
  sheet.AddPage(&page);
  // Makes AfxGetMainWnd return the sheet, so the box gets the sheet as its owner.
  app.m_pMainWnd = &sheet;

  BoxRun run;
  QString title;
  QString text;
  bool ownedBySheet = false;
  bool workerWaitedWhileShown = false;
  QTimer watcher;
  // On the main thread, each tick looks for a modal QMessageBox. It records the box's title, text
  // and owner, and whether the worker is still blocked, before clicking OK.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    watcher.stop();
    title = box->windowTitle();
    text = box->text();
    ownedBySheet = box->parentWidget() == sheet.GetWidget();
    workerWaitedWhileShown = !run.returned.load();
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  RunModal(sheet, [&] {
    watcher.start(1);
    ASSERT_NE(AfxBeginThread(ShowBoxFromWorker, &run), nullptr);
    WaitUntil([&] { return run.returned.load(); });
    sheet.SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);
  });
  // Cleared before the sheet goes out of scope, so the app is left holding no pointer to it.
  app.m_pMainWnd = nullptr;
  EXPECT_EQ(title, QStringLiteral("Upgrader"));
  EXPECT_EQ(text, QString::fromUtf16(u"\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9\u306b\u5931\u6557"));
  EXPECT_TRUE(ownedBySheet);
  EXPECT_TRUE(workerWaitedWhileShown);
  EXPECT_EQ(run.answer, IDOK);
}

}  // namespace
