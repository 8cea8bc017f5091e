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

TEST(Win32LocalSystemTimeToFileTime, RejectsNonCalendarValues) {
  const SystemTime bad[] = {
      {2024, 0, 1, 0, 0, 0, 0},  {2024, 13, 1, 0, 0, 0, 0},   {2023, 2, 29, 0, 0, 0, 0},
      {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0},   {2024, 1, 1, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000}, {1600, 12, 31, 0, 0, 0, 0},
  };
  for (const SystemTime& t : bad) {
    FileTime out = 42;
    EXPECT_FALSE(platform::LocalSystemTimeToFileTime(t, &out))
        << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute;
    EXPECT_EQ(out, 42u);
  }
  FileTime leap = 0;
  EXPECT_TRUE(platform::LocalSystemTimeToFileTime(SystemTime{2024, 2, 29, 23, 59, 59, 999}, &leap));
}

}  // namespace
