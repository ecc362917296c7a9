/*
 * Serves wall time in milliseconds since the Unix epoch and a monotonic time in nanoseconds that
 * keeps counting through suspend. Each reader calls its replacement function when one is stored;
 * storing null brings the system clock back.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <chrono>

namespace xqt::platform {
namespace {

std::atomic<WallClockFunction> g_clock{nullptr};
std::atomic<SuspendAwareClockFunction> g_suspend_aware_clock{nullptr};

}  // namespace

int64_t WallClockMs() {
  if (WallClockFunction clock = g_clock.load(std::memory_order_acquire))
    return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SetWallClockForTesting(WallClockFunction clock) {
  g_clock.store(clock, std::memory_order_release);
}

int64_t SuspendAwareClockNs() {
  if (SuspendAwareClockFunction clock = g_suspend_aware_clock.load(std::memory_order_acquire))
    return clock();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  // Widening the seconds first avoids overflow with a 32-bit time_t; 3 s and 5 ns give 3000000005.
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SetSuspendAwareClockForTesting(SuspendAwareClockFunction clock) {
  g_suspend_aware_clock.store(clock, std::memory_order_release);
}

}  // namespace xqt::platform
