#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace xqt::platform {
namespace {

std::atomic<WallClockFunction> g_clock{nullptr};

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

}  // namespace xqt::platform
