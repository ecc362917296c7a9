// Wall-clock, monotonic, server-corrected and calendar times.
//
// Every function may be called from any thread.
#ifndef XQT_UTILS_TIME_UTILS_H_
#define XQT_UTILS_TIME_UTILS_H_

#include <cstdint>
#include <ctime>
#include <string>

#include "xqt/export.h"

namespace util::time {

// How the server-corrected clock advances from the last server time.
enum ClockType {
  kClockTypeSystem = 0,  // by the wall clock
  kClockTypeSteady = 1,  // by the monotonic clock
};

// Wall clock: seconds and milliseconds since 1970-01-01 UTC.
XQT_EXPORT uint64_t GetTimestamp();
XQT_EXPORT uint64_t GetTimestampMsec();
// Monotonic clock in milliseconds, for measuring intervals.
XQT_EXPORT uint64_t GetTickTimestampMsec();

// Records a server time in milliseconds; 0 returns to the never-set state,
// in which the server-corrected clock is the wall clock.
XQT_EXPORT void SetServerTimestamp(uint64_t server_ms);
// The last server time advanced by the time elapsed since it was set. An
// unknown type logs a fault and advances by the monotonic clock.
XQT_EXPORT uint64_t GetServerTimestampMsec(ClockType type);
XQT_EXPORT uint64_t GetServerTimestamp(ClockType type);

// Calendar times of an instant given in seconds since 1970. Unlike the
// standard conversions, tm_year holds the full year and tm_mon 1..12.
// The machine's local time.
XQT_EXPORT std::tm MakeTime(uint64_t seconds);
// The instant in UTC+8 (no daylight saving), whatever the machine's zone.
XQT_EXPORT std::tm MakeBeijingTime(uint64_t seconds);
// The instant shifted by offset_seconds from UTC.
XQT_EXPORT std::tm MakeTimeZoneTime(uint64_t seconds, int64_t offset_seconds);

// Local time minus UTC, in seconds, at the instant utc_seconds in the zone
// named by its Windows name ("China Standard Time"; case-sensitive). False,
// offset untouched, for an empty or unknown name. The last zone looked up
// is kept for the next call.
XQT_EXPORT bool GetTimeZoneOffset(const std::string& zone_name,
                                  int64_t utc_seconds,
                                  int& offset_seconds);

}  // namespace util::time

#endif  // XQT_UTILS_TIME_UTILS_H_
