#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

int64_t FixedClock() {
  return 1234567890123;
}

TEST(PlatformClockTest, SystemClockAndTestClock) {
  using namespace std::chrono;
  int64_t system =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(xqt::platform::WallClockMs()), static_cast<double>(system),
              60000.0);
  xqt::platform::SetWallClockForTesting(&FixedClock);
  EXPECT_EQ(xqt::platform::WallClockMs(), 1234567890123);
  xqt::platform::SetWallClockForTesting(nullptr);
  EXPECT_NE(xqt::platform::WallClockMs(), 1234567890123);
}

}  // namespace
