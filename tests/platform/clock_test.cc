/*
 * Compares the wall clock and the suspend-aware clock with the standard library's clocks, then
 * swaps in fixed functions and takes them out again. A replacement outlives the call that sets it,
 * so each test ends by passing nullptr, which brings the real clock back.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

int64_t FixedClock() {
  return 1234567890123;
}

TEST(PlatformClockTest, SystemClockAndTestClock) {
  using namespace std::chrono;
  int64_t system = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(xqt::platform::WallClockMs()), static_cast<double>(system),
              60000.0);
  xqt::platform::SetWallClockForTesting(&FixedClock);
  EXPECT_EQ(xqt::platform::WallClockMs(), 1234567890123);
  xqt::platform::SetWallClockForTesting(nullptr);
  EXPECT_NE(xqt::platform::WallClockMs(), 1234567890123);
}

int64_t FixedSuspendAwareClock() {
  return 42;
}

TEST(PlatformClockTest, SuspendAwareClockCountsOnAndTakesATestClock) {
  int64_t first = xqt::platform::SuspendAwareClockNs();
  // Read after first, so it can be slightly larger even when the machine never slept; the check
  // below allows 1000000 ns, or 1 ms, for that.
  int64_t monotonic = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  // The boot clock runs ahead of the steady clock by the time slept, never
  // behind it.
  EXPECT_GE(first + 1000000, monotonic);
  EXPECT_GE(xqt::platform::SuspendAwareClockNs(), first);
  xqt::platform::SetSuspendAwareClockForTesting(&FixedSuspendAwareClock);
  EXPECT_EQ(xqt::platform::SuspendAwareClockNs(), 42);
  xqt::platform::SetSuspendAwareClockForTesting(nullptr);
  EXPECT_GE(xqt::platform::SuspendAwareClockNs(), first);
}

}  // namespace
