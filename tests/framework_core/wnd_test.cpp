/*
 * Tests CWnd message handling and window state on one thread, along with CRecordingWnd, which logs
 * each message it gets and answers progress bar and combo box messages. SendMessage runs the
 * handler at once and returns its result, while PostMessage queues work that
 * framework::PumpMessages runs later. Children register with their parent by id, and ShowWindow
 * and EnableWindow report the earlier state. The last test pins message and flag constants to
 * fixed numbers.
 */
#include "framework/core/wnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/message_queue.h"
#include "framework/core/messages.h"
#include "framework/core/recording_wnd.h"

namespace {

// Posts a follow-up from inside its handler and notes where each handler begins and ends.
class ChainWnd : public CWnd {
 public:
  std::vector<std::string> log;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Every other message goes to the base procedure, so only WM_USER + 1 is logged.
    if (message != WM_USER + 1) return CWnd::WindowProc(message, wParam, lParam);
    log.push_back("begin " + std::to_string(wParam));
    if (wParam == 1) {
      // These posts are queued, so they must not run before this handler logs its end.
      PostMessage(WM_USER + 1, 2);
      PostMessage(WM_USER + 1, 3);
    }
    log.push_back("end " + std::to_string(wParam));
    return static_cast<LRESULT>(wParam * 10);
  }
};

TEST(Wnd, SendOnOwnThreadRunsAtOncePostsRunAfterTheHandlerInOrder) {
  ChainWnd window;
  EXPECT_EQ(window.SendMessage(WM_USER + 1, 1), 10);
  EXPECT_EQ(window.log, (std::vector<std::string>{"begin 1", "end 1"}));
  // The handler queued two messages, and PumpMessages returns how many it ran.
  EXPECT_EQ(framework::PumpMessages(), 2u);
  EXPECT_EQ(window.log,
            (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2", "begin 3", "end 3"}));
}

TEST(Wnd, PostedMessageForADestroyedWindowIsDropped) {
  {
    CRecordingWnd window;
    // The post stays queued after the window is destroyed at the end of this block.
    window.PostMessage(PBM_SETPOS, 5);
  }
  EXPECT_EQ(framework::PumpMessages(), 1u);  // ran, found the window gone, touched nothing
}

TEST(Wnd, TextTravelsAsWmSetText) {
  CRecordingWnd window;
  window.SetWindowText(u"E:");
  // A non-ASCII text checks that UTF-16 survives the WM_SETTEXT path intact.
  window.SetWindowText(u"\u30c9\u30e9\u30a4\u30d6");
  EXPECT_EQ(window.GetWindowText(), u"\u30c9\u30e9\u30a4\u30d6");
  auto sets = window.MessagesOf(WM_SETTEXT);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].text, u"E:");
  CWnd plain;
  plain.SetWindowText(u"plain");
  EXPECT_EQ(plain.GetWindowText(), u"plain");
}

TEST(Wnd, ChildrenByIdParentsAndVisibility) {
  CWnd sheet;
  // Constructing with a parent and an id registers the child, so GetDlgItem finds it and GetParent
  // returns the sheet.
  CRecordingWnd help(&sheet, IDHELP);
  CRecordingWnd cancel(&sheet, IDCANCEL);
  EXPECT_EQ(sheet.GetDlgItem(IDHELP), &help);
  EXPECT_EQ(sheet.GetDlgItem(IDCANCEL), &cancel);
  EXPECT_EQ(sheet.GetDlgItem(1234), nullptr);
  EXPECT_EQ(help.GetParent(), &sheet);
  EXPECT_EQ(help.GetDlgCtrlID(), IDHELP);

  EXPECT_TRUE(help.ShowWindow(SW_HIDE));   // was visible
  EXPECT_FALSE(help.ShowWindow(SW_HIDE));  // was hidden already: no second message
  EXPECT_FALSE(help.IsWindowVisible());
  EXPECT_EQ(help.Count(WM_SHOWWINDOW), 1u);
  // Hiding the sheet does not clear cancel's own state, so showing the sheet again makes cancel
  // visible with no call on cancel.
  sheet.ShowWindow(SW_HIDE);
  EXPECT_FALSE(cancel.IsWindowVisible());  // a hidden parent hides its children
  sheet.ShowWindow(SW_SHOW);
  EXPECT_TRUE(cancel.IsWindowVisible());

  // EnableWindow returns whether the window was disabled before, the opposite sense of
  // ShowWindow's result.
  EXPECT_FALSE(cancel.EnableWindow(false));  // was enabled
  EXPECT_TRUE(cancel.EnableWindow(false));   // was disabled
  EXPECT_FALSE(cancel.IsWindowEnabled());
  auto enables = cancel.MessagesOf(WM_ENABLE);
  ASSERT_EQ(enables.size(), 1u);
  EXPECT_EQ(enables[0].wParam, 0u);
}

TEST(RecordingWnd, ProgressMessages) {
  CRecordingWnd bar;
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    int position;
  };
  // The rows share one bar and run in order. The range answer is the old 0 to 100 range, and the
  // step answer is the old step 10. Each STEPIT adds 3 and answers the prior position. SETPOS 20
  // is above the maximum 8, so it is stored as 8 and answers 6.
  const Case cases[] = {
      {PBM_SETRANGE, 0, MAKELPARAM(0, 8), MAKELPARAM(0, 100), 0},
      {PBM_SETSTEP, 3, 0, 10, 0},
      {PBM_STEPIT, 0, 0, 0, 3},
      {PBM_STEPIT, 0, 0, 3, 6},
      {PBM_SETPOS, 20, 0, 6, 8},  // clamped to the range
      {PBM_GETPOS, 0, 0, 8, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar.SendMessage(c.message, c.wParam, c.lParam), c.result) << std::hex << c.message;
    EXPECT_EQ(bar.Position(), c.position) << std::hex << c.message;
  }
  EXPECT_EQ(bar.RangeMax(), 8);
  EXPECT_EQ(bar.Step(), 3);
  EXPECT_EQ(bar.Messages().size(), std::size(cases));
}

TEST(RecordingWnd, ListEntries) {
  CRecordingWnd list;
  std::u16string e = u"E:";
  std::u16string g = u"G:";
  EXPECT_EQ(list.SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g.c_str())), 0);
  EXPECT_EQ(list.SendMessage(CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(e.c_str())), 0);
  EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u"E:", u"G:"}));
  EXPECT_EQ(list.SendMessage(CB_GETCOUNT), 2);
  EXPECT_EQ(list.MessagesOf(CB_ADDSTRING)[0].text, u"G:");
  list.SendMessage(CB_RESETCONTENT);
  EXPECT_TRUE(list.Items().empty());
}

TEST(Messages, ValuesTheProgramReliesOn) {
  EXPECT_EQ(PSM_SETWIZBUTTONS, 0x470u);
  EXPECT_EQ(PSM_PRESSBUTTON, 0x471u);
  EXPECT_EQ(PBM_SETRANGE, 0x401u);
  EXPECT_EQ(PBM_STEPIT, 0x405u);
  // MAKELPARAM(0, 100) puts 100 in the high 16 bits and 0 in the low ones.
  EXPECT_EQ(MAKELPARAM(0, 100), 100 << 16);
  EXPECT_EQ(PSH_PROPSHEETPAGE | PSH_WIZARD | PSH_WATERMARK | PSH_HEADER | PSH_WIZARD97 |
                PSH_NOCONTEXTHELP,
            0x3088028u);
}

}  // namespace
