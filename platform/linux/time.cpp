#include "platform/time.h"

#include <ctime>

namespace platform {
namespace {

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The offset of local time from UTC now, in seconds (positive east of Greenwich).
long CurrentUtcOffsetSeconds() {
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

}  // namespace

bool LocalSystemTimeToFileTime(const SystemTime& t, FileTime* out) {
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59 || t.second < 0 || t.second > 59 || t.millisecond < 0 || t.millisecond > 999) {
    return false;
  }
  const std::int64_t days =
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  const std::int64_t localSeconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  const std::int64_t utcSeconds = localSeconds - CurrentUtcOffsetSeconds();
  const std::int64_t ticks = (utcSeconds * 10000000LL) + t.millisecond * 10000LL +
                             static_cast<std::int64_t>(kUnixEpochAsFileTime);
  if (ticks < 0) return false;
  *out = static_cast<FileTime>(ticks);
  return true;
}

FileTime FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
  return static_cast<FileTime>(seconds * 10000000LL + nanoseconds / 100 +
                               static_cast<std::int64_t>(kUnixEpochAsFileTime));
}

timespec FileTimeToTimespec(FileTime time) {
  const std::int64_t sinceUnix =
      static_cast<std::int64_t>(time) - static_cast<std::int64_t>(kUnixEpochAsFileTime);
  std::int64_t seconds = sinceUnix / 10000000LL;
  std::int64_t rest = sinceUnix % 10000000LL;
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
