/*
 * Checks the conversions between local calendar time, FileTime ticks and timespec, setting TZ so
 * that the local zone is known. FileTime counts 100 ns ticks, ten million per second, and
 * kUnixEpochAsFileTime is where the Unix epoch falls on that scale.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using platform::FileTime;
using platform::SystemTime;

// Runs the body with TZ set, restoring the previous value.
class TimeZone {
 public:
  // tzset makes the C library reread TZ; without it, later local-time conversions would not see
  // the new value.
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

constexpr FileTime kTicksPerSecond = 10000000ULL;

TEST(LocalSystemTimeToFileTime, AppliesTheCurrentBias) {
  const SystemTime dosEpoch{1980, 1, 1, 0, 0, 0, 0};
  // 315532800 s is the 3652 days from 1970 to 1980, two of them leap days, times 86400.
  const FileTime utcEpoch = 315532800ULL * kTicksPerSecond + platform::kUnixEpochAsFileTime;
  FileTime t = 0;
  {
    TimeZone utc("UTC0");
    ASSERT_TRUE(platform::LocalSystemTimeToFileTime(dosEpoch, &t));
    EXPECT_EQ(t, utcEpoch);
  }
  {
    // A POSIX TZ offset is what is added to local time to get UTC, hence minus nine: local
    // midnight falls nine hours earlier in UTC.
    TimeZone tokyo("JST-9");  // local = UTC + 9 h
    ASSERT_TRUE(platform::LocalSystemTimeToFileTime(dosEpoch, &t));
    EXPECT_EQ(t, utcEpoch - 9 * 3600 * kTicksPerSecond);
  }
  {
    // EST5 has no summer rule, so five hours are added all year; they carry the time past the leap
    // day into March, and the 500 ms become 5000000 ticks.
    TimeZone newYork("EST5");
    ASSERT_TRUE(platform::LocalSystemTimeToFileTime(SystemTime{2024, 2, 29, 23, 59, 58, 500}, &t));
    // 2024-02-29 23:59:58.5 local = 2024-03-01 04:59:58.5 UTC
    EXPECT_EQ(t, 1709269198ULL * kTicksPerSecond + 5000000ULL + platform::kUnixEpochAsFileTime);
  }
}

TEST(FileTimeConversions, TimespecRoundTrip) {
  for (const FileTime t : std::initializer_list<FileTime>{platform::kUnixEpochAsFileTime,
                                                          platform::kUnixEpochAsFileTime + 1,
                                                          133000000001234567ULL, 100ULL}) {
    const timespec ts = platform::FileTimeToTimespec(t);
    EXPECT_GE(ts.tv_nsec, 0);
    EXPECT_LT(ts.tv_nsec, 1000000000);
    EXPECT_EQ(platform::FileTimeFromUnix(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)), t);
  }
}

}  // namespace
