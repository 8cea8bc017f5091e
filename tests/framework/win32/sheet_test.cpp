// The framework's Windows side on the system's windows, under wine on a display
// (scripts/windows-smoke runs it): dialogs and a property sheet made from the program's DIALOG
// resources, driven from a worker thread as the upgrade run drives the wizard.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "framework/ui/controls.h"
#include "framework/ui/dialog.h"
#include "framework/ui/property_page.h"
#include "framework/ui/property_sheet.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

namespace {

constexpr UINT kDownloadingTemplate = 105;  // static 1007, progress bar 1003
constexpr UINT kInstructionTemplate = 103;
constexpr UINT kDriveTemplate = 104;
constexpr UINT kFinishTemplate = 106;
constexpr int kStatus = 1007;
constexpr int kProgress = 1003;

// Runs `work` on a worker started by the framework; DoModal of whatever `work` ends returns after.
template <typename Work>
void StartWorker(Work* work) {
  ASSERT_NE(AfxBeginThread(
                [](void* param) -> UINT {
                  (*static_cast<Work*>(param))();
                  return 0;
                },
                work),
            nullptr);
}

// A dialog whose member progress bar is bound by DDX_Control, filled by a worker.
class ProgressDialog : public CDialog {
 public:
  ProgressDialog() : CDialog(kDownloadingTemplate) {}

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    StartWorker(&worker_);
    return TRUE;
  }

  CProgressCtrl bar;
  int shownPosition = -1;
  std::wstring shownStatus;
  std::u16string statusReadByWorker;
  bool memberIsTheControl = false;
  std::atomic<bool> workerDone{false};

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, kProgress, bar); }

 private:
  struct Worker {
    ProgressDialog* dialog;
    void operator()() const {
      ProgressDialog& d = *dialog;
      d.bar.SetRange(0, 100);
      for (int position = 1; position <= 60; ++position) d.bar.SetPos(position);
      d.GetDlgItem(kStatus)->SetWindowText(u"Extracting");
      d.statusReadByWorker = d.GetDlgItem(kStatus)->GetWindowText();
      d.RunOnWindowThread([&d] {
        // What the system's windows show, read on the UI thread before the dialog ends.
        HWND dialogWindow = d.GetSafeHwnd();
        d.shownPosition =
            static_cast<int>(SendMessageW(::GetDlgItem(dialogWindow, kProgress), PBM_GETPOS, 0, 0));
        wchar_t text[64] = {};
        GetWindowTextW(::GetDlgItem(dialogWindow, kStatus), text, 64);
        d.shownStatus = text;
        d.memberIsTheControl = d.GetDlgItem(kProgress) == &d.bar &&
                               d.bar.GetSafeHwnd() == ::GetDlgItem(dialogWindow, kProgress);
        d.EndDialog(IDOK);
        return LRESULT{0};
      });
      d.workerDone = true;
    }
  };
  Worker worker_{this};
};

TEST(Win32Dialog, AWorkersMessagesReachTheSystemsControlsInOrder) {
  ProgressDialog dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  while (!dialog.workerDone) Sleep(1);
  EXPECT_TRUE(dialog.memberIsTheControl);
  EXPECT_EQ(dialog.shownPosition, 60);
  EXPECT_EQ(dialog.shownStatus, L"Extracting");
  EXPECT_EQ(dialog.statusReadByWorker, u"Extracting");
}

// A page that counts its activations and may refuse them.
class CountingPage : public CPropertyPage {
 public:
  CountingPage(UINT templateId, bool accepts) : CPropertyPage(templateId), accepts_(accepts) {}
  BOOL OnSetActive() override {
    ++activations;
    return accepts_ ? CPropertyPage::OnSetActive() : FALSE;
  }
  std::atomic<int> activations{0};

 private:
  bool accepts_;
};

class WorkerDrivenSheet : public CPropertySheet {
 public:
  WorkerDrivenSheet() {
    AddPage(&first);
    AddPage(&refusing);
    AddPage(&last);
    m_psh.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD97 | PSH_HEADER | PSH_NOCONTEXTHELP;
    m_psh.idbmHeader = 132;
  }

  BOOL OnInitDialog() override {
    CPropertySheet::OnInitDialog();
    StartWorker(&worker_);
    return TRUE;
  }

  CountingPage first{kInstructionTemplate, true};
  CountingPage refusing{kDriveTemplate, false};
  CountingPage last{kFinishTemplate, true};
  // What the worker saw when each press had returned.
  int lastActivationsAfterNext = -1;
  int activeAfterNext = -1;
  int activeAfterBusyCancel = -1;
  std::atomic<bool> workerDone{false};

 private:
  struct Worker {
    WorkerDrivenSheet* sheet;
    void operator()() const {
      WorkerDrivenSheet& s = *sheet;
      // The press returns once the sheet has moved on: the refusing page is skipped.
      s.SendMessage(PSM_PRESSBUTTON, PSBTN_NEXT, 0);
      s.lastActivationsAfterNext = s.last.activations;
      s.activeAfterNext = static_cast<int>(
          s.RunOnWindowThread([&s] { return static_cast<LRESULT>(s.GetActiveIndex()); }));
      // A busy page keeps the sheet open.
      s.last.SetBusy(true);
      s.SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
      s.activeAfterBusyCancel = static_cast<int>(
          s.RunOnWindowThread([&s] { return static_cast<LRESULT>(s.GetActiveIndex()); }));
      s.last.SetBusy(false);
      s.SendMessage(PSM_PRESSBUTTON, PSBTN_FINISH, 0);
      s.workerDone = true;
    }
  };
  Worker worker_{this};
};

TEST(Win32PropertySheet, PressesFromAWorkerMoveTheSheetAndABusyPageKeepsItOpen) {
  WorkerDrivenSheet sheet;
  EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
  while (!sheet.workerDone) Sleep(1);
  EXPECT_EQ(sheet.refusing.activations, 1);
  EXPECT_EQ(sheet.lastActivationsAfterNext, 1);
  EXPECT_EQ(sheet.activeAfterNext, 2);
  EXPECT_EQ(sheet.activeAfterBusyCancel, 2);
}

// A page that notes each close it hears of while busy.
class BusyPage : public CPropertyPage {
 public:
  explicit BusyPage(UINT templateId) : CPropertyPage(templateId) {}
  void OnCloseWhileBusy() override { ++closesHeard; }
  std::atomic<int> closesHeard{0};
};

// While the page is busy, the window's close (WM_CLOSE, and the close box's and Alt+F4's
// SC_CLOSE) is held: the page hears of each, the sheet stays, and once the page is no longer busy
// the sheet closes as Cancel does.
class ClosingSheet : public CPropertySheet {
 public:
  ClosingSheet() {
    AddPage(&page);
    m_psh.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD97 | PSH_NOCONTEXTHELP;
  }

  BOOL OnInitDialog() override {
    CPropertySheet::OnInitDialog();
    page.SetBusy(true);
    StartWorker(&worker_);
    return TRUE;
  }

  BusyPage page{kInstructionTemplate};
  bool openWhileBusy = false;
  std::atomic<bool> workerDone{false};

 private:
  struct Worker {
    ClosingSheet* sheet;
    void operator()() const {
      ClosingSheet& s = *sheet;
      HWND hwnd = s.GetSafeHwnd();
      SendMessageW(hwnd, WM_CLOSE, 0, 0);
      SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      s.openWhileBusy = ::IsWindow(hwnd) && ::IsWindowVisible(hwnd);
      s.page.SetBusy(false);
      s.workerDone = true;
    }
  };
  Worker worker_{this};
};

TEST(Win32PropertySheet, ACloseWhileAPageIsBusyIsHeldUntilItIsNoLongerBusy) {
  ClosingSheet sheet;
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  while (!sheet.workerDone) Sleep(1);
  EXPECT_TRUE(sheet.openWhileBusy);
  EXPECT_EQ(sheet.page.closesHeard, 2);
}

// A page that offers Back and Next whenever it is shown.
class BackAndNextPage : public CPropertyPage {
 public:
  explicit BackAndNextPage(UINT templateId) : CPropertyPage(templateId) {}
  BOOL OnSetActive() override {
    GetSheet()->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
    return CPropertyPage::OnSetActive();
  }
};

// How the last step ends the sheet: Return on the focused Cancel, or Escape on the drive list.
struct EndingKey {
  const char* name;
  int focus;  // the sheet's control, or the drive page's control
  bool onPage;
  WPARAM key;
};

// The keys as the keyboard gives them, to the control that has the focus, while the system's
// sheet runs its own message loop: Space presses the focused button, Return the focused push
// button (Back, although Next is the default) or, on the drive list, the default button.
class KeyedSheet : public CPropertySheet {
 public:
  explicit KeyedSheet(EndingKey ending) : ending_(ending) {
    AddPage(&first);
    AddPage(&drives);
    AddPage(&last);
    m_psh.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD97 | PSH_NOCONTEXTHELP;
  }

  BOOL OnInitDialog() override {
    CPropertySheet::OnInitDialog();
    StartWorker(&worker_);
    return TRUE;
  }

  BackAndNextPage first{kInstructionTemplate};
  BackAndNextPage drives{kDriveTemplate};
  BackAndNextPage last{kFinishTemplate};
  std::vector<int> pagesAfterEachKey;
  std::atomic<bool> workerDone{false};

 private:
  // Gives the focus to `control` (of the sheet, or of the active page) and sends it `key`.
  void Press(int control, bool onPage, WPARAM key) {
    HWND target = reinterpret_cast<HWND>(RunOnWindowThread([this, control, onPage] {
      HWND sheet = GetSafeHwnd();
      HWND owner = onPage
                       ? reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0))
                       : sheet;
      HWND item = ::GetDlgItem(owner, control);
      SendMessageW(sheet, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item), TRUE);
      return reinterpret_cast<LRESULT>(item);
    }));
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
  }
  int ActiveAfterKey() {
    // The posted keys have been handled when a task posted after them runs.
    return static_cast<int>(
        RunOnWindowThread([this] { return static_cast<LRESULT>(GetActiveIndex()); }));
  }

  struct Worker {
    KeyedSheet* sheet;
    void operator()() const {
      KeyedSheet& s = *sheet;
      s.Press(ID_WIZNEXT, false, VK_SPACE);
      s.pagesAfterEachKey.push_back(s.ActiveAfterKey());
      s.Press(1008, true, VK_RETURN);  // the drive list: the default button, Next
      s.pagesAfterEachKey.push_back(s.ActiveAfterKey());
      s.Press(ID_WIZBACK, false, VK_RETURN);  // the focused Back, not the default Next
      s.pagesAfterEachKey.push_back(s.ActiveAfterKey());
      s.Press(s.ending_.focus, s.ending_.onPage, s.ending_.key);
      s.workerDone = true;
    }
  };
  EndingKey ending_;
  Worker worker_{this};
};

class KeysOnTheSystemsSheet : public testing::TestWithParam<EndingKey> {};

TEST_P(KeysOnTheSystemsSheet, PressTheFocusedButtonOrTheDefaultOne) {
  KeyedSheet sheet(GetParam());
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  while (!sheet.workerDone) Sleep(1);
  EXPECT_EQ(sheet.pagesAfterEachKey, (std::vector<int>{1, 2, 1}));
}

INSTANTIATE_TEST_SUITE_P(Endings, KeysOnTheSystemsSheet,
                         testing::Values(EndingKey{"ReturnOnCancel", IDCANCEL, false, VK_RETURN},
                                         EndingKey{"EscapeOnTheDriveList", 1008, true, VK_ESCAPE}),
                         [](const auto& info) { return std::string(info.param.name); });

class CommonControls : public testing::Environment {
 public:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
  }
};
const auto* const commonControls = testing::AddGlobalTestEnvironment(new CommonControls);

}  // namespace
