// Calendar times: a broken-down date and time with Windows' field layout, and its conversions from and
// to FILETIME values (100 ns units since 1601-01-01), between universal and local time.
#pragma once
#include <cstdint>

namespace platform {

struct SYSTEMTIME {
  uint16_t wYear;          // 1601 to 30827
  uint16_t wMonth;         // 1 January to 12 December
  uint16_t wDayOfWeek;     // 0 Sunday to 6 Saturday; filled in by the conversions, ignored on input
  uint16_t wDay;           // 1 to 31
  uint16_t wHour;          // 0 to 23
  uint16_t wMinute;        // 0 to 59
  uint16_t wSecond;        // 0 to 59
  uint16_t wMilliseconds;  // 0 to 999
};

// The calendar fields of a FILETIME (the time zone is whatever the value is in). False for a value
// past 0x7FFFFFFFFFFFFFFF.
bool FileTimeToSystemTime(uint64_t fileTime, SYSTEMTIME* out);
// The FILETIME of calendar fields; false, with *out untouched, when a field is out of its range or the
// day does not exist in that month.
bool SystemTimeToFileTime(const SYSTEMTIME& time, uint64_t* out);

// Universal time to local time and back, by the rules of the local time zone (TZ, else the system's)
// at that moment. A local time that a clock change skips or repeats is taken with the offset of one
// side of the change. False when the result leaves the FILETIME range.
bool FileTimeToLocalFileTime(uint64_t fileTime, uint64_t* local);
bool LocalFileTimeToFileTime(uint64_t local, uint64_t* fileTime);

}  // namespace platform
