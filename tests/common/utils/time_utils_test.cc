#include "xqt/utils/time_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(TimeUtilsTest, BeijingTimeIgnoresTheMachineZone) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  std::tm t = util::time::MakeBeijingTime(0);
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
  EXPECT_LE(tick1, tick2);
}

}  // namespace
