#include "platform/SystemTime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "tests/TimeZone.h"

namespace {

using namespace platform;

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t k1970 = 116444736000000000;  // 1970-01-01 00:00 as a FILETIME

std::string Text(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wDayOfWeek,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

TEST(SystemTime, CalendarFieldsOfFileTimes) {
  struct Case {
    uint64_t fileTime;
    const char* fields;  // year-month-day, day of the week, time
  } cases[] = {
      {0, "1601-01-01 1 00:00:00.000"},
      {k1970, "1970-01-01 4 00:00:00.000"},
      {k1970 + 951782400 * kTicksPerSecond + 1234 * 10000 + 9999, "2000-02-29 2 00:00:01.234"},
      {k1970 + 951868799 * kTicksPerSecond, "2000-02-29 2 23:59:59.000"},
      {k1970 + 4107542400 * kTicksPerSecond, "2100-03-01 1 00:00:00.000"},
      {0x7FFFFFFFFFFFFFFF, "30828-09-14 4 02:48:05.477"},
  };
  for (const Case& c : cases) {
    SYSTEMTIME t{};
    ASSERT_TRUE(FileTimeToSystemTime(c.fileTime, &t)) << c.fields;
    EXPECT_EQ(Text(t), c.fields);
    // Back again, up to the milliseconds the fields keep (the last one is past the year range).
    uint64_t back = 0;
    if (t.wYear <= 30827) {
      ASSERT_TRUE(SystemTimeToFileTime(t, &back)) << c.fields;
      EXPECT_EQ(back, c.fileTime - c.fileTime % 10000) << c.fields;
    }
  }
  SYSTEMTIME t{};
  EXPECT_FALSE(FileTimeToSystemTime(0x8000000000000000ull, &t));
}

TEST(SystemTime, FieldsOutOfRangeAreRefused) {
  const SYSTEMTIME invalid[] = {
      {1600, 12, 0, 31, 23, 59, 59, 999}, {30828, 1, 0, 1, 0, 0, 0, 0}, {2001, 2, 0, 29, 0, 0, 0, 0},
      {1900, 2, 0, 29, 0, 0, 0, 0},       {2000, 4, 0, 31, 0, 0, 0, 0}, {2000, 0, 0, 1, 0, 0, 0, 0},
      {2000, 13, 0, 1, 0, 0, 0, 0},       {2000, 1, 0, 0, 0, 0, 0, 0},  {2000, 1, 0, 32, 0, 0, 0, 0},
      {2000, 1, 0, 1, 24, 0, 0, 0},       {2000, 1, 0, 1, 0, 60, 0, 0}, {2000, 1, 0, 1, 0, 0, 60, 0},
      {2000, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const SYSTEMTIME& t : invalid) {
    uint64_t out = 42;
    EXPECT_FALSE(SystemTimeToFileTime(t, &out)) << Text(t);
    EXPECT_EQ(out, 42u);
  }
  // The day of the week is not checked: it is not part of the date.
  uint64_t out = 0;
  EXPECT_TRUE(SystemTimeToFileTime(SYSTEMTIME{2000, 2, 6, 29, 0, 0, 0, 0}, &out));
  EXPECT_EQ(out, k1970 + 951782400 * kTicksPerSecond);
}

using testsupport::TimeZone;

TEST(SystemTime, LocalTimeFollowsTheZoneAtThatMoment) {
  // Central Europe: one hour ahead in winter, two in summer (from the last Sunday of March, 01:00
  // universal time, to the last Sunday of October, 01:00 universal time).
  TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const uint64_t hour = 3600 * kTicksPerSecond;
  const uint64_t winter = k1970 + 1704110400 * kTicksPerSecond;  // 2024-01-01 12:00 UTC
  const uint64_t summer = k1970 + 1719835200 * kTicksPerSecond;  // 2024-07-01 12:00 UTC
  const uint64_t spring = k1970 + 1711846800 * kTicksPerSecond;  // 2024-03-31 01:00 UTC, the change
  struct Case {
    uint64_t universal;
    uint64_t local;
  } cases[] = {
      {winter, winter + hour},
      {summer + 123, summer + 2 * hour + 123},
      {spring - 1, spring - 1 + hour},
      {spring, spring + 2 * hour},
  };
  for (const Case& c : cases) {
    uint64_t local = 0, back = 0;
    ASSERT_TRUE(FileTimeToLocalFileTime(c.universal, &local));
    EXPECT_EQ(local, c.local);
    ASSERT_TRUE(LocalFileTimeToFileTime(c.local, &back));
    EXPECT_EQ(back, c.universal);
  }
  // 02:30 local on the day of the spring change does not exist: it is taken with one of the offsets.
  uint64_t back = 0;
  ASSERT_TRUE(LocalFileTimeToFileTime(spring + hour + hour / 2, &back));
  EXPECT_TRUE(back == spring + hour / 2 || back == spring - hour / 2) << back;
  // Out of the FILETIME range.
  EXPECT_FALSE(LocalFileTimeToFileTime(0, &back));
  EXPECT_FALSE(FileTimeToLocalFileTime(0x7FFFFFFFFFFFFFFF, &back));
}

}  // namespace
