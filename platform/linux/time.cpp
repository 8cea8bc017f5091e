#include "platform/time.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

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

// The offset of local time from UTC now, in seconds (positive east of Greenwich). Asking the
// time zone costs a look at /etc/localtime each time, and an archive asks once per entry: the
// answer is kept for the rest of the second, unless TZ changes. An offset changes only on a
// whole second.
long CurrentUtcOffsetSeconds() {
  struct Known {
    std::time_t second = -1;
    bool tzSet = false;
    std::string tz;
    long offset = 0;
  };
  thread_local Known known;
  const std::time_t now = std::time(nullptr);
  const char* tz = std::getenv("TZ");
  if (now == known.second && (tz != nullptr) == known.tzSet && (!tz || known.tz == tz)) {
    return known.offset;
  }
  // One asker at a time: tzset frees and rebuilds the C library's zone data, and two archives
  // may be read on two threads at once (two cards held by one process).
  static std::mutex zoneMutex;
  std::tm local{};
  {
    std::lock_guard lock(zoneMutex);
    tzset();
    localtime_r(&now, &local);
  }
  known.second = now;
  known.tzSet = tz != nullptr;
  known.tz = tz ? tz : "";
  known.offset = local.tm_gmtoff;
  return known.offset;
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
