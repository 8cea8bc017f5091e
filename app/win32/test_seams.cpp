/*
 * Reads environment variables and, for each one that is set, points part of the program at
 * something a test can check: the update engine at a given host, volume queries at canned
 * removable-media answers, the header picture's scale and drawing at a report file, and the
 * taskbar button's calls at a record file. Both files are opened, written and closed again on
 * every write, so each line is written out before the call returns. For the taskbar, a helper
 * thread also posts the button announcement that a shell would post.
 */
#include "app/win32/test_seams.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/pelmo_upgrader_dlg.h"
#include "platform/device_replies.h"
#include "platform/win32/volume_queries.h"
#include "upgrade/update_server.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/desktop_progress.h"
#include "framework/win32/pictures.h"
#include "framework/win32/sheet_window.h"
// After the system's headers:
#include <shobjidl.h>

namespace {

// A copy: the environment's own string may move when the environment changes.
std::string reportPath;

// The first time the sheet draws its header picture whole: "header-drawn <width>x<height>".
void ReportHeaderDrawn(int width, int height) {
  // Only the first whole drawing is reported; later redraws, and runs without a report file, write
  // nothing.
  static bool reported = false;
  if (reported || reportPath.empty()) return;
  reported = true;
  // Appends ("ab"), because ReportScale has already written the start-up lines to the same file.
  std::FILE* report = std::fopen(reportPath.c_str(), "ab");
  if (report == nullptr) return;
  std::fprintf(report, "header-drawn %dx%d\n", width, height);
  std::fclose(report);
}

// Truncates ("wb"), so each run's report begins with these start-up lines; ApplyTestSeams calls it
// before reportPath is set.
void ReportScale(const char* path) {
  std::FILE* report = std::fopen(path, "wb");
  if (report == nullptr) return;
  // Zero-initialised so that a header picture that fails to load is reported as "header 0x0".
  BITMAP header{};
  const framework::win32::UniqueBitmap picture =
      framework::win32::LoadScaledBitmap(framework::win32::ModuleHandle(), IDB_HEADER);
  if (picture) GetObjectW(picture.get(), sizeof header, &header);
  // %#x prints the error mode in hex with a 0x prefix; a zero mode prints as plain 0.
  std::fprintf(report, "dpi-aware %d\ndpi %d\nheader %ldx%ld\nerror-mode %#x\n",
               IsProcessDPIAware() ? 1 : 0, framework::win32::SystemDpi(), header.bmWidth,
               header.bmHeight, GetErrorMode());
  std::fclose(report);
}

// ---- the taskbar, recorded

std::string taskbarPath;

// One call makes one line: the format is filled in, a newline is added, and the file is closed
// before the next call.
void RecordTaskbar(const char* format, ...) {
  std::FILE* record = std::fopen(taskbarPath.c_str(), "ab");
  if (record == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(record, format, arguments);
  va_end(arguments);
  std::fputc('\n', record);
  std::fclose(record);
}

// The taskbar object in place of the shell's: each call the program makes, as a line of the
// record ("state <TBPF flags>", "value <done> <total>"); "button" when the object is made.
class RecordingTaskbar final : public ITaskbarList3 {
 public:
  RecordingTaskbar() { RecordTaskbar("button"); }

  // Only the taskbar list interfaces that the class derives from are answered, each with the same
  // ITaskbarList3 pointer and an added reference; anything else gets E_NOINTERFACE and a null
  // pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (id == IID_IUnknown || id == IID_ITaskbarList || id == IID_ITaskbarList2 ||
        id == IID_ITaskbarList3) {
      *object = static_cast<ITaskbarList3*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // When the last reference is released, the object deletes itself.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Each call the record does not need succeeds and does nothing.
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return S_OK; }
  // The window is ignored, and only the numbers are recorded, e.g. "value 42 100".
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG done, ULONGLONG total) override {
    RecordTaskbar("value %llu %llu", done, total);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG flags) override {
    RecordTaskbar("state %d", static_cast<int>(flags));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }

 private:
  // Starts at 1 for the reference that MakeRecordingTaskbar hands to its caller.
  ULONG references_ = 1;
};

ITaskbarList3* MakeRecordingTaskbar() {
  return new RecordingTaskbar();
}

// Records 1 when the flashed window is already the foreground window, otherwise 0.
void RecordFlash(HWND window) {
  RecordTaskbar("flash foreground %d", GetForegroundWindow() == window ? 1 : 0);
}

// wine's shell announces no taskbar button. This thread does it as a late shell would: once
// the wizard's bar has moved, it posts the registered message to the window that holds the bar,
// so that what the program asked for before is shown only then.
DWORD WINAPI AnnounceTaskbarButton(void* uiThread) {
  // RegisterWindowMessageW gives the same number for the same name in every process, so this is
  // the message a shell would post.
  const UINT announcement = RegisterWindowMessageW(L"TaskbarButtonCreated");
  // With 10 ms between attempts, it gives up after roughly a minute if no bar has moved.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    HWND sheet = nullptr;
    // The UI thread's id arrives packed in the pointer argument, so only that thread's windows are
    // searched.
    EnumThreadWindows(
        static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(uiThread)),
        [](HWND window, LPARAM found) -> BOOL {
          // Walks each top-level window's direct children and looks one level further down for a
          // progress control.
          HWND bar = FindWindowExW(window, nullptr, nullptr, nullptr);
          for (; bar != nullptr; bar = FindWindowExW(window, bar, nullptr, nullptr)) {
            HWND inner = FindWindowExW(bar, nullptr, L"msctls_progress32", nullptr);
            // A position above 0 shows that the bar has moved; sending PBM_GETPOS to another
            // thread's window waits until that thread answers.
            if (inner != nullptr && SendMessageW(inner, PBM_GETPOS, 0, 0) > 0) {
              *reinterpret_cast<HWND*>(found) = window;
              return FALSE;
            }
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&sheet));
    // Posting, rather than sending, means this thread does not wait on the UI thread; it ends
    // after one announcement.
    if (sheet != nullptr) {
      PostMessageW(sheet, announcement, 0, 0);
      return 0;
    }
    Sleep(10);
  }
  return 0;
}

}  // namespace

// Each seam is independent and applied only when its variable is present and non-empty; the card
// reader seam needs a value that starts with '1'.
void ApplyTestSeams() {
  if (const char* host = std::getenv("PELMO_TEST_UPDATE_HOST"); host != nullptr && *host != 0) {
    upgrade::PointEngineAtHost(host);
  }
  if (const char* reader = std::getenv("PELMO_TEST_CARD_READER");
      reader != nullptr && reader[0] == '1') {
    platform::win32::SetVolumeQueryForTesting(
        platform::win32::CannedVolumeAnswers(platform::kRemovableMedia, 1));
  }
  if (const char* report = std::getenv("PELMO_TEST_REPORT"); report != nullptr && *report != 0) {
    // The start-up report is written first, and only then is the path kept for the later
    // header-drawn line.
    ReportScale(report);
    reportPath = report;
    framework::win32::SetHeaderDrawnObserver(ReportHeaderDrawn);
  }
  if (const char* taskbar = std::getenv("PELMO_TEST_TASKBAR");
      taskbar != nullptr && *taskbar != 0) {
    taskbarPath = taskbar;
    framework::win32::SetTaskbarMaker(MakeRecordingTaskbar);
    framework::win32::SetFlashObserver(RecordFlash);
    // CreateThread takes a single pointer argument, so the UI thread's id travels inside it.
    const auto uiThread =
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(GetCurrentThreadId()));
    // The handle is closed at once and the thread runs on by itself; if it cannot be created, no
    // announcement is posted.
    if (HANDLE thread = CreateThread(nullptr, 0, AnnounceTaskbarButton, uiThread, 0, nullptr)) {
      CloseHandle(thread);
    }
  }
}
