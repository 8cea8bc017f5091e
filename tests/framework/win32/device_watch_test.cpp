// The device change watch on Windows: the system's WM_DEVICECHANGE broadcast, which reaches
// top-level windows only, arrives at the watch's target as the drive page waits for it.
#include "framework/ui/device_watch.h"

#include <gtest/gtest.h>

#include "framework/core/messages.h"
#include "framework/core/recording_wnd.h"

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

namespace {

constexpr wchar_t kWatchClass[] = L"PelmoUpgraderDeviceWatch";

// Broadcasts `event` to every top-level window, as the system announces a device change.
void Broadcast(WPARAM event) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, event, 0, SMTO_ABORTIFHUNG, 2000, &answer);
}

std::size_t ChangesTold(const CRecordingWnd& target) {
  std::size_t told = 0;
  for (const RecordedMessage& message : target.MessagesOf(WM_DEVICECHANGE)) {
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(DBT_DEVNODES_CHANGED));
    ++told;
  }
  return told;
}

}  // namespace

TEST(Win32DeviceWatch, TellsItsTargetOfArrivalsRemovalsAndTreeChangesUntilStopped) {
  CRecordingWnd target;
  CDeviceChangeWatch watch;
  watch.Start(&target);
  ASSERT_TRUE(watch.IsStarted());
  ASSERT_NE(FindWindowW(kWatchClass, nullptr), nullptr);

  // A volume that came, one that went, and a change of the device tree are each told as a
  // change; a change of the docking configuration is no drive's.
  for (const WPARAM event : {WPARAM{DBT_DEVICEARRIVAL}, WPARAM{DBT_DEVICEREMOVECOMPLETE},
                             WPARAM{DBT_DEVNODES_CHANGED}, WPARAM{DBT_CONFIGCHANGED}}) {
    Broadcast(event);
  }
  EXPECT_EQ(ChangesTold(target), 3u);

  // Started again, the watch has one window still, and tells once a broadcast.
  watch.Start(&target);
  target.Clear();
  Broadcast(DBT_DEVNODES_CHANGED);
  EXPECT_EQ(ChangesTold(target), 1u);

  watch.Stop();
  EXPECT_FALSE(watch.IsStarted());
  EXPECT_EQ(FindWindowW(kWatchClass, nullptr), nullptr);
  target.Clear();
  Broadcast(DBT_DEVNODES_CHANGED);
  EXPECT_EQ(ChangesTold(target), 0u);
}
