/*
 * Starts workers with AfxBeginThread while the test thread, which owns the windows, pumps messages
 * through framework::PumpMessagesUntil until the worker sets an atomic flag. Each worker gets its
 * test's local struct through the void* parameter, which stays alive because the pump does not
 * return before the worker is done. The tests cover the order and results of SendMessage from a
 * worker, a message box asked for by a worker and shown on the main thread, and window text set
 * and read from a worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/message_box.h"
#include "framework/core/message_queue.h"
#include "framework/core/messages.h"
#include "framework/core/recording_wnd.h"
#include "framework/core/thread.h"
#include "framework/core/win_app.h"

namespace {

// Enough sends that a lost or reordered message between the threads is likely to show.
constexpr int kSends = 10000;

struct ProgressRun {
  CRecordingWnd* bar;
  // Filled only by the worker; the test reads it after seeing done set, and the atomic store and
  // load make the worker's writes visible.
  std::vector<LRESULT> answers;
  std::atomic<bool> done{false};
};

UINT SendPositions(void* param) {
  auto* run = static_cast<ProgressRun*>(param);
  for (int i = 0; i < kSends; ++i)
    run->answers.push_back(run->bar->SendMessage(PBM_SETPOS, i % 101));
  run->done = true;
  return 0;
}

TEST(Threads, SendsFromAWorkerAreAppliedOnTheWindowThreadInOrder) {
  CRecordingWnd bar;  // this thread is the bar's UI thread and pumps below
  ProgressRun run{&bar, {}, {}};
  ASSERT_NE(AfxBeginThread(SendPositions, &run), nullptr);
  framework::PumpMessagesUntil([&] { return run.done.load(); });

  auto positions = bar.MessagesOf(PBM_SETPOS);
  ASSERT_EQ(positions.size(), static_cast<std::size_t>(kSends));
  ASSERT_EQ(run.answers.size(), static_cast<std::size_t>(kSends));
  for (int i = 0; i < kSends; ++i) {
    ASSERT_EQ(positions[i].wParam, static_cast<WPARAM>(i % 101)) << i;
    // Worked example: send 101 sets 101 % 101 = 0 and answers 100, the position set by send 100.
    ASSERT_EQ(run.answers[i], i == 0 ? 0 : (i - 1) % 101)
        << i;  // each answer is the previous position
  }
}

struct BoxRun {
  std::atomic<bool> returned{false};
  int answer = 0;
  CWnd* mainWindow = nullptr;
};

UINT AskForBox(void* param) {
  auto* run = static_cast<BoxRun*>(param);
  run->mainWindow = AfxGetMainWnd();
  // The worker blocks in MessageBoxW until the presenter has run on the main thread and returned
  // its answer.
  run->answer = MessageBoxW(AfxGetMainWnd(), u"download failed", u"Upgrader", MB_OK);
  run->returned = true;
  return 0;
}

TEST(Threads, WorkerBoxIsShownOnTheMainWindowThreadAndTheWorkerWaits) {
  CWinApp app;
  CRecordingWnd sheet;
  app.m_pMainWnd = &sheet;

  struct Shown {
    CWnd* owner;
    std::u16string text;
    std::u16string caption;
    std::thread::id thread;
    bool workerReturnedWhileShown;
  };
  std::vector<Shown> shown;
  BoxRun run;
  SetMessageBoxPresenter(
      [&](CWnd* owner, std::u16string_view text, std::u16string_view caption, UINT) {
        shown.push_back({owner, std::u16string(text), std::u16string(caption),
                         std::this_thread::get_id(), run.returned.load()});
        return IDOK;
      });
  ASSERT_NE(AfxBeginThread(AskForBox, &run), nullptr);
  framework::PumpMessagesUntil([&] { return run.returned.load(); });
  // Cleared so no later test calls this lambda, which captures locals of this test.
  SetMessageBoxPresenter(nullptr);

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, &sheet);
  EXPECT_EQ(shown[0].text, u"download failed");
  EXPECT_EQ(shown[0].caption, u"Upgrader");
  EXPECT_EQ(shown[0].thread, std::this_thread::get_id());
  // False shows the worker was still waiting in MessageBoxW while the box was being shown.
  EXPECT_FALSE(shown[0].workerReturnedWhileShown);
  EXPECT_EQ(run.answer, IDOK);
  EXPECT_EQ(run.mainWindow, &sheet);  // the worker inherits the application's main window
}

struct TextRun {
  CWnd* window;
  std::u16string seen;
  std::atomic<bool> done{false};
};

UINT ReadAndWriteText(void* param) {
  auto* run = static_cast<TextRun*>(param);
  run->window->SetWindowText(u"from the worker");
  run->seen = run->window->GetWindowText();
  run->done = true;
  return 0;
}

TEST(Threads, TextFromAnotherThread) {
  CWnd window;
  TextRun run{&window, {}, {}};
  ASSERT_NE(AfxBeginThread(ReadAndWriteText, &run), nullptr);
  framework::PumpMessagesUntil([&] { return run.done.load(); });
  EXPECT_EQ(run.seen, u"from the worker");
  EXPECT_EQ(window.GetWindowText(), u"from the worker");
}

}  // namespace
