#include "platform/sleep_guard.h"

#include <gtest/gtest.h>

#include "platform/win32/system.h"

namespace {

// The thread's execution state as the system keeps it: a call without ES_CONTINUOUS changes
// nothing lasting and answers the state in force.
EXECUTION_STATE CurrentState() {
  return SetThreadExecutionState(0) & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}

TEST(SleepGuard, KeepsTheSystemAwakeUntilItEnds) {
  {
    platform::SleepGuard guard;
    EXPECT_TRUE(guard.IsHeld());
    EXPECT_EQ(CurrentState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  }
  EXPECT_EQ(CurrentState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

}  // namespace
