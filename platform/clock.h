// The wall clock and a clock that counts through suspend, with seams for
// tests.
#ifndef XQT_PLATFORM_CLOCK_H_
#define XQT_PLATFORM_CLOCK_H_

#include <cstdint>

namespace xqt::platform {

// Milliseconds since 1970-01-01 UTC from the system clock, or from the clock
// installed with SetWallClockForTesting. Any thread.
int64_t WallClockMs();

// Replaces the wall clock for the whole process; null restores the system
// clock. Tests use it to cross hour boundaries without waiting.
using WallClockFunction = int64_t (*)();
void SetWallClockForTesting(WallClockFunction clock);

// Nanoseconds of a clock that keeps counting while the machine is suspended
// (CLOCK_BOOTTIME), so the difference of two readings taken before and after
// a suspend includes the time the machine slept. Never goes back. Any
// thread.
int64_t SuspendAwareClockNs();

// Replaces that clock for the whole process; null restores the system one.
using SuspendAwareClockFunction = int64_t (*)();
void SetSuspendAwareClockForTesting(SuspendAwareClockFunction clock);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_CLOCK_H_
