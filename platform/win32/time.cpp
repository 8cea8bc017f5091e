#include "platform/time.h"

#include "platform/win32/system.h"

namespace platform {

// The system's own pair: SystemTimeToFileTime, then LocalFileTimeToFileTime, which applies the
// time-zone bias in force now. The calendar check comes first, as not every implementation of
// SystemTimeToFileTime refuses a day its month does not have.
bool LocalSystemTimeToFileTime(const SystemTime& t, FileTime* out) {
  if (!IsCalendarValue(t)) return false;
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(t.year);
  local.wMonth = static_cast<WORD>(t.month);
  local.wDay = static_cast<WORD>(t.day);
  local.wHour = static_cast<WORD>(t.hour);
  local.wMinute = static_cast<WORD>(t.minute);
  local.wSecond = static_cast<WORD>(t.second);
  local.wMilliseconds = static_cast<WORD>(t.millisecond);
  FILETIME localTime{};
  FILETIME utc{};
  if (!SystemTimeToFileTime(&local, &localTime) || !LocalFileTimeToFileTime(&localTime, &utc)) {
    return false;
  }
  *out = (static_cast<FileTime>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  return true;
}

}  // namespace platform
