// Calendar checks, file times and Unix times: plain arithmetic, the same on every host.
#include "platform/time.h"

namespace platform {
namespace {

// 1900 is not leap (divisible by 100), 2000 is (divisible by 400).
bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12; IsCalendarValue rejects other months before this is reached.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool IsCalendarValue(const SystemTime& t) {
  return !(t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
           t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
           t.minute > 59 || t.second < 0 || t.second > 59 || t.millisecond < 0 ||
           t.millisecond > 999);
}

// Sub-100 ns parts are truncated: 1 s and 250 ns give 10,000,002 ticks past the Unix epoch.
FileTime FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
  return static_cast<FileTime>(seconds * 10000000LL + nanoseconds / 100 +
                               static_cast<std::int64_t>(kUnixEpochAsFileTime));
}

timespec FileTimeToTimespec(FileTime time) {
  const std::int64_t sinceUnix =
      static_cast<std::int64_t>(time) - static_cast<std::int64_t>(kUnixEpochAsFileTime);
  std::int64_t seconds = sinceUnix / 10000000LL;
  std::int64_t rest = sinceUnix % 10000000LL;
  // Floors toward earlier times: one tick before the epoch gives seconds -1, tv_nsec 999,999,900.
  if (rest < 0) {
    rest += 10000000LL;
    --seconds;
  }
  timespec ts{};
  ts.tv_sec = static_cast<std::time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

}  // namespace platform
