/*
 * Converts 100 ns tick counts since 1601 to and from calendar fields, and between universal and
 * local time. The calendar conversions go through day numbers relative to 1970, on which the
 * civil-date helpers work. The local ones ask the C library for the zone offset at a moment and
 * move the count by it. The helpers rely on the range checks that the public functions make first.
 */
#include "platform/SystemTime.h"

#include <time.h>

namespace platform {

namespace {

constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
// 134774 days of 86400 seconds; the two 1970 constants must agree.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr int64_t kDaysFrom1601To1970 = 134774;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back (Hinnant's algorithms).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years run from March here, so a leap day falls at the year's end and shifts no later month.
  year -= month <= 2;
  // Rounds down for negative years too, which keeps yearOfEra within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Five months from March span 153 days. January is month 10 of the shifted year: (153 * 10 + 2)
  // / 5 = 306 days after 1 March.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing, so that the last day of a leap year stays in its
  // year.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula: day 306 gives 1532 / 153 = 10, which is January.
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  *year = yearOfEra + era * 400 + (*month <= 2);
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
int64_t DaysInMonth(int64_t year, int64_t month) {
  static const int8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The offset of local time from universal time, in seconds, at a moment given in FILETIME seconds.
bool LocalOffsetAt(int64_t fileTimeSeconds, int64_t* offset) {
  const time_t moment = static_cast<time_t>(fileTimeSeconds - kSecondsFrom1601To1970);
  struct tm fields;
  if (localtime_r(&moment, &fields) == nullptr) return false;
  *offset = fields.tm_gmtoff;
  return true;
}

// fileTime + seconds * ticks, when it stays within 0 .. INT64_MAX.
bool Shift(uint64_t fileTime, int64_t seconds, uint64_t* out) {
  const int64_t base = static_cast<int64_t>(fileTime);
  const int64_t delta = seconds * kTicksPerSecond;
  // Compares before adding, so the sum can't overflow; a negative delta larger than base would end
  // before 1601.
  if (delta > 0 ? base > INT64_MAX - delta : base < -delta) return false;
  *out = static_cast<uint64_t>(base + delta);
  return true;
}

}  // namespace

bool FileTimeToSystemTime(uint64_t fileTime, SYSTEMTIME* out) {
  if (fileTime > static_cast<uint64_t>(INT64_MAX) || out == nullptr) return false;
  const int64_t ticks = static_cast<int64_t>(fileTime);
  const int64_t days = ticks / kTicksPerDay;
  const int64_t rest = ticks % kTicksPerDay;
  int64_t year, month, day;
  CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
  out->wYear = static_cast<uint16_t>(year);
  out->wMonth = static_cast<uint16_t>(month);
  out->wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  out->wDay = static_cast<uint16_t>(day);
  out->wHour = static_cast<uint16_t>(rest / (kTicksPerSecond * 3600));
  out->wMinute = static_cast<uint16_t>(rest / (kTicksPerSecond * 60) % 60);
  out->wSecond = static_cast<uint16_t>(rest / kTicksPerSecond % 60);
  out->wMilliseconds = static_cast<uint16_t>(rest / kTicksPerMillisecond % 1000);
  return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& time, uint64_t* out) {
  // The month is tested before DaysInMonth uses it, and the year limit keeps the tick count within
  // int64_t.
  if (out == nullptr || time.wYear < 1601 || time.wYear > 30827 || time.wMonth < 1 || time.wMonth > 12 ||
      time.wDay < 1 || time.wDay > DaysInMonth(time.wYear, time.wMonth) || time.wHour > 23 ||
      time.wMinute > 59 || time.wSecond > 59 || time.wMilliseconds > 999)
    return false;
  const int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) + kDaysFrom1601To1970;
  // 1601-01-02 00:00:01.005 gives 1 day, 86401 seconds and 864010050000 ticks.
  const int64_t seconds = days * 86400 + time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
  *out = static_cast<uint64_t>(seconds * kTicksPerSecond + time.wMilliseconds * kTicksPerMillisecond);
  return true;
}

bool FileTimeToLocalFileTime(uint64_t fileTime, uint64_t* local) {
  if (fileTime > static_cast<uint64_t>(INT64_MAX) || local == nullptr) return false;
  int64_t offset;
  if (!LocalOffsetAt(static_cast<int64_t>(fileTime) / kTicksPerSecond, &offset)) return false;
  // Shifts the original value, so the fraction of a second survives.
  return Shift(fileTime, offset, local);
}

bool LocalFileTimeToFileTime(uint64_t local, uint64_t* fileTime) {
  if (local > static_cast<uint64_t>(INT64_MAX) || fileTime == nullptr) return false;
  const int64_t localSeconds = static_cast<int64_t>(local) / kTicksPerSecond;
  // The offset at the moment the local time names: guessed from the offset near it, then checked.
  int64_t guess, offset;
  if (!LocalOffsetAt(localSeconds, &guess) || !LocalOffsetAt(localSeconds - guess, &offset)) return false;
  // With clocks going from +1 h to +2 h at 01:00 universal time, local 01:30 first guesses +2 h,
  // then finds +1 h, which the second look-up confirms. For the skipped 02:30 it finds +2 h again,
  // so the first guess stands.
  if (offset != guess) {
    int64_t second;
    if (LocalOffsetAt(localSeconds - offset, &second) && second == offset) guess = offset;
  }
  return Shift(local, -guess, fileTime);
}

}  // namespace platform
