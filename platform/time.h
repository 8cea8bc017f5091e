#pragma once
// File times: 64-bit counts of 100 ns intervals since 1601-01-01 00:00 UTC.

#include <cstdint>
#include <ctime>

namespace platform {

using FileTime = std::uint64_t;

// 100 ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// A calendar value with the fields of a broken-down time (month 1..12, day 1..31).
struct SystemTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Whether the value names a real instant: a year from 1601 to 30827, a day that its month has,
// hour 0..23, minute and second 0..59, millisecond 0..999.
bool IsCalendarValue(const SystemTime& value);

// Takes the calendar value as local time and converts it to a UTC file time, applying the
// time-zone bias in force now (not the one in force at that date), as the Windows pair
// SystemTimeToFileTime + LocalFileTimeToFileTime does. Honours the process's TZ.
// Returns false, leaving *out untouched, when the value is not a calendar value
// (month 0 or 13, day 31 of a 30-day month, hour 24, second 60, a year before 1601, ...).
bool LocalSystemTimeToFileTime(const SystemTime& local, FileTime* out);

FileTime FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds);
// The file time as a timespec (seconds and nanoseconds since 1970, UTC).
timespec FileTimeToTimespec(FileTime time);

}  // namespace platform
