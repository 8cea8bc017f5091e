#include "platform/time.h"

#include <ctime>

namespace platform {
namespace {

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
  if (!IsCalendarValue(t)) return false;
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

}  // namespace platform
