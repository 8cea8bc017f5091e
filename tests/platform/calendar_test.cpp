// The calendar check of local times, the same on both hosts: a value that names no moment is
// refused before the host converts it, and leaves the result alone.
#include <gtest/gtest.h>

#include "platform/time.h"

namespace {

using platform::FileTime;
using platform::SystemTime;

TEST(LocalSystemTimeToFileTime, RejectsNonCalendarValues) {
  const SystemTime bad[] = {
      {1980, 0, 1, 0, 0, 0, 0},  {1980, 13, 1, 0, 0, 0, 0},   {1980, 1, 0, 0, 0, 0, 0},
      {1981, 2, 29, 0, 0, 0, 0}, {1980, 4, 31, 0, 0, 0, 0},   {1980, 1, 1, 24, 0, 0, 0},
      {1980, 1, 1, 0, 60, 0, 0}, {1980, 1, 1, 0, 0, 60, 0},   {1600, 1, 1, 0, 0, 0, 0},
      {2024, 0, 1, 0, 0, 0, 0},  {2024, 13, 1, 0, 0, 0, 0},   {2023, 2, 29, 0, 0, 0, 0},
      {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0},   {2024, 1, 1, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000}, {1600, 12, 31, 0, 0, 0, 0},
  };
  for (const SystemTime& t : bad) {
    FileTime out = 42;
    EXPECT_FALSE(platform::LocalSystemTimeToFileTime(t, &out))
        << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
        << t.second << "." << t.millisecond;
    EXPECT_EQ(out, 42u);
  }
  FileTime leap = 0;
  EXPECT_TRUE(platform::LocalSystemTimeToFileTime(SystemTime{2000, 2, 29, 0, 0, 0, 0}, &leap));
  EXPECT_TRUE(platform::LocalSystemTimeToFileTime(SystemTime{2024, 2, 29, 23, 59, 59, 999}, &leap));
}

}  // namespace
