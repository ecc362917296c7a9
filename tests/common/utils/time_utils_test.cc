/*
 * Checks calendar conversion, the wall and monotonic clocks, the adjustable server time and the
 * offsets of Windows time zones. Conversions are compared with hand-worked dates, while running
 * clocks are checked against bounds. The server time and the TZ variable are process-wide and
 * carry over from one test to the next, so a test that depends on either sets it first.
 */
#include "xqt/utils/time_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_lines.h"

namespace {

TEST(TimeUtilsTest, BeijingTimeIgnoresTheMachineZone) {
  // A zone far from UTC+8, so that any use of the machine's zone would shift the hour; tzset makes
  // the C library take up the change.
  setenv("TZ", "America/New_York", 1);
  tzset();
  std::tm t = util::time::MakeBeijingTime(0);
  // The year is the full number and the month counts from 1, unlike the standard tm fields. The
  // weekday still counts from Sunday as 0, so Thursday is 4.
  EXPECT_EQ(t.tm_year, 1970);
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_hour, 8);
  EXPECT_EQ(t.tm_wday, 4);

  // 2026-12-26 01:59:59 UTC is 09:59:59 in UTC+8.
  t = util::time::MakeBeijingTime(1798250399);
  EXPECT_EQ(t.tm_year, 2026);
  EXPECT_EQ(t.tm_mon, 12);
  EXPECT_EQ(t.tm_mday, 26);
  EXPECT_EQ(t.tm_hour, 9);
  EXPECT_EQ(t.tm_min, 59);
  EXPECT_EQ(t.tm_sec, 59);
}

TEST(TimeUtilsTest, ClocksAgree) {
  uint64_t ms = util::time::GetTimestampMsec();
  uint64_t s = util::time::GetTimestamp();
  EXPECT_LE(ms / 1000 - s, 1u);
  uint64_t tick1 = util::time::GetTickTimestampMsec();
  uint64_t tick2 = util::time::GetTickTimestampMsec();
  // Equal values are allowed, since both calls may fall in the same millisecond.
  EXPECT_LE(tick1, tick2);
}

}  // namespace

namespace {

using namespace util::time;

TEST(TimeUtilsTest, ServerTimeAdvancesFromTheLastSetting) {
  uint64_t before = GetTimestampMsec();
  // Before any setting the server time is the wall clock, so it must lie between readings taken
  // just before and just after.
  uint64_t unset = GetServerTimestampMsec(kClockTypeSteady);
  EXPECT_GE(unset, before);
  EXPECT_LE(unset, GetTimestampMsec());

  SetServerTimestamp(1000000);
  // The setting is in milliseconds: 1000000 ms reads back as 1000 seconds.
  EXPECT_EQ(GetServerTimestamp(kClockTypeSystem), 1000u);
  uint64_t first = GetServerTimestampMsec(kClockTypeSteady);
  EXPECT_GE(first, 1000000u);
  // The minute of room allows for a slow machine; the value only has to run on from the setting.
  EXPECT_LT(first, 1000000u + 60000u);
  EXPECT_GE(GetServerTimestampMsec(kClockTypeSteady), first);

  SetServerTimestamp(0);  // back to the wall clock
  EXPECT_GE(GetServerTimestampMsec(kClockTypeSystem), before);
}

TEST(TimeUtilsTest, UnknownClockTypeLogsAndUsesTheMonotonicClock) {
  xqt::testing::LogCapture capture;
  SetServerTimestamp(5000);
  uint64_t value = GetServerTimestampMsec(static_cast<ClockType>(7));
  EXPECT_GE(value, 5000u);
  EXPECT_LT(value, 5000u + 60000u);
  // Comparing the whole list proves there was a single line, at level 1.
  EXPECT_EQ(xqt::testing::LogLinesContaining(capture, "unexpected type 7"),
            std::vector<std::string>{"1 unexpected type 7"});
}

TEST(TimeUtilsTest, ServerTimeFromManyThreads) {
  // The sanitizer build with threads shows the fast path is race-free.
  std::vector<std::thread> threads;
  std::atomic<bool> wrong{false};
  // Thread 0 switches between a fixed time and the wall clock while three others read. Both
  // settings give times above the readers' limit.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        if (t == 0)
          SetServerTimestamp(i % 2 ? 2000000000000u : 0);
        else if (GetServerTimestampMsec(kClockTypeSystem) < 1600000000000u)
          wrong = true;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(wrong.load());
}

TEST(TimeUtilsTest, FixedOffsetAndLocalTimes) {
  // 86400 seconds is midnight UTC on 2 January; one hour less gives 23:00 on 1 January.
  std::tm t = MakeTimeZoneTime(86400, -3600);
  EXPECT_EQ(t.tm_year, 1970);
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_hour, 23);

  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  // The same moment in Tokyo, nine hours ahead, is 09:00 on 2 January.
  t = MakeTime(86400);
  EXPECT_EQ(t.tm_year, 1970);
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 2);
  EXPECT_EQ(t.tm_hour, 9);
}

// Offsets are in seconds, positive to the east. "Standard" in a name does not rule out summer
// time: Pacific is -25200 in July and -28800 in January, and Sydney's extra hour falls in January.
TEST(TimeUtilsTest, TimeZoneOffsetsByWindowsName) {
  const int64_t kJuly2024 = 1720000000;     // 2024-07-03
  const int64_t kJanuary2024 = 1705000000;  // 2024-01-11
  struct Case {
    const char* zone;
    int64_t at;
    int offset;
  } cases[] = {
      {"China Standard Time", kJuly2024, 8 * 3600},
      {"China Standard Time", kJanuary2024, 8 * 3600},
      {"Pacific Standard Time", kJuly2024, -7 * 3600},
      {"Pacific Standard Time", kJanuary2024, -8 * 3600},
      {"W. Europe Standard Time", kJuly2024, 2 * 3600},
      {"W. Europe Standard Time", kJanuary2024, 1 * 3600},
      {"India Standard Time", kJuly2024, 5 * 3600 + 1800},
      {"AUS Eastern Standard Time", kJanuary2024, 11 * 3600},
      {"AUS Eastern Standard Time", kJuly2024, 10 * 3600},
  };
  for (const Case& c : cases) {
    // No row expects 12345, so a call that left the offset unwritten would show. For the bad names
    // below it must stay as it is.
    int offset = 12345;
    EXPECT_TRUE(GetTimeZoneOffset(c.zone, c.at, offset)) << c.zone;
    EXPECT_EQ(offset, c.offset) << c.zone << " at " << c.at;
  }
  // Names are matched with their letter case, so the lower-case spelling of a known zone fails.
  for (const char* bad : {"", "pacific standard time", "Nowhere Standard Time"}) {
    int offset = 12345;
    EXPECT_FALSE(GetTimeZoneOffset(bad, kJuly2024, offset)) << bad;
    EXPECT_EQ(offset, 12345) << bad;
  }
  // A failed look-up leaves nothing cached; the next good name works.
  int offset = 0;
  EXPECT_TRUE(GetTimeZoneOffset("Tokyo Standard Time", kJuly2024, offset));
  EXPECT_EQ(offset, 9 * 3600);
}

TEST(TimeUtilsTest, TimeZoneCacheIsSharedSafely) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      // Two threads ask for each zone at the same time. An offset handed out under the wrong name
      // would show as 28800 in place of 32400, or the reverse.
      const char* zone = t % 2 ? "China Standard Time" : "Tokyo Standard Time";
      int expected = t % 2 ? 8 * 3600 : 9 * 3600;
      for (int i = 0; i < 200; ++i) {
        int offset = 0;
        if (!GetTimeZoneOffset(zone, 1720000000, offset) || offset != expected)
          ++wrong;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
