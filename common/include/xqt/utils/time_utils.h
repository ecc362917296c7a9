// Wall-clock, monotonic and calendar times.
#ifndef XQT_UTILS_TIME_UTILS_H_
#define XQT_UTILS_TIME_UTILS_H_

#include <cstdint>
#include <ctime>

#include "xqt/export.h"

namespace util::time {

// Wall clock: seconds and milliseconds since 1970-01-01 UTC.
XQT_EXPORT uint64_t GetTimestamp();
XQT_EXPORT uint64_t GetTimestampMsec();
// Monotonic clock in milliseconds, for measuring intervals.
XQT_EXPORT uint64_t GetTickTimestampMsec();

// Calendar times of an instant given in seconds since 1970. Unlike the
// standard conversions, tm_year holds the full year and tm_mon 1..12.
// The instant in UTC+8 (no daylight saving), whatever the machine's zone.
XQT_EXPORT std::tm MakeBeijingTime(uint64_t seconds);
// The instant shifted by offset_seconds from UTC.
XQT_EXPORT std::tm MakeTimeZoneTime(uint64_t seconds, int64_t offset_seconds);

}  // namespace util::time

#endif  // XQT_UTILS_TIME_UTILS_H_
