// Calendar values to file times through the system's pair of calls.
#include "platform/time.h"

#include <gtest/gtest.h>

namespace {

using platform::FileTime;
using platform::SystemTime;

constexpr FileTime kTicksPerSecond = 10000000ULL;

// The bias in force now applies to every date, so summer and winter dates half a year apart
// differ by whole days, whatever the time zone's daylight-saving rules.
TEST(Win32LocalSystemTimeToFileTime, OneBiasForEveryDate) {
  FileTime winter = 0;
  FileTime summer = 0;
  ASSERT_TRUE(platform::LocalSystemTimeToFileTime(SystemTime{2024, 1, 15, 12, 0, 0, 0}, &winter));
  ASSERT_TRUE(platform::LocalSystemTimeToFileTime(SystemTime{2024, 7, 15, 12, 0, 0, 250}, &summer));
  EXPECT_EQ(summer - winter, 182 * 86400 * kTicksPerSecond + 250 * 10000);
}

}  // namespace
