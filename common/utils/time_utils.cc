/*
 * Reads the wall and steady clocks, and splits Unix seconds into calendar fields that carry the
 * full year and a month from 1 to 12, unlike a standard tm.
 */
#include "xqt/utils/time_utils.h"

#include <chrono>

#include "platform/clock.h"

namespace util::time {
namespace {

constexpr int64_t kBeijingOffsetSeconds = 8 * 3600;

}  // namespace

uint64_t GetTimestamp() {
  return static_cast<uint64_t>(xqt::platform::WallClockMs() / 1000);
}

uint64_t GetTimestampMsec() {
  return static_cast<uint64_t>(xqt::platform::WallClockMs());
}

// Steady time has an arbitrary starting point, so only differences between two readings mean
// anything; it does not jump when the wall clock is set.
uint64_t GetTickTimestampMsec() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::tm MakeTimeZoneTime(uint64_t seconds, int64_t offset_seconds) {
  // Shifting first lets gmtime_r do the zone's arithmetic: 0 seconds with offset 28800 gives
  // 1970-1-1 08:00.
  std::time_t shifted = static_cast<std::time_t>(static_cast<int64_t>(seconds) + offset_seconds);
  std::tm result{};
  gmtime_r(&shifted, &result);
  result.tm_year += 1900;
  result.tm_mon += 1;
  return result;
}

std::tm MakeTime(uint64_t seconds) {
  std::time_t instant = static_cast<std::time_t>(seconds);
  std::tm result{};
  localtime_r(&instant, &result);
  result.tm_year += 1900;
  result.tm_mon += 1;
  return result;
}

std::tm MakeBeijingTime(uint64_t seconds) {
  return MakeTimeZoneTime(seconds, kBeijingOffsetSeconds);
}

}  // namespace util::time
