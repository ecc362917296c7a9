// Offsets of zones named by their Windows names, through ICU's zone data.
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "xqt/utils/time_utils.h"

namespace util::time {
namespace {

// The last zone looked up. Callers on several threads share it, hence the
// lock.
struct ZoneCache {
  std::mutex mutex;
  std::string name;
  std::unique_ptr<icu::TimeZone> zone;
};

ZoneCache& Cache() {
  static ZoneCache* cache = new ZoneCache();
  return *cache;
}

std::unique_ptr<icu::TimeZone> LookUp(const std::string& windows_name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(windows_name), nullptr, id, status);
  if (U_FAILURE(status) || id.isEmpty())
    return nullptr;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  if (!zone || *zone == icu::TimeZone::getUnknown())
    return nullptr;
  return zone;
}

}  // namespace

bool GetTimeZoneOffset(const std::string& zone_name, int64_t utc_seconds, int& offset_seconds) {
  if (zone_name.empty())
    return false;
  ZoneCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.mutex);
  if (!cache.zone || cache.name != zone_name) {
    cache.zone = LookUp(zone_name);
    if (!cache.zone) {
      cache.name.clear();
      return false;
    }
    cache.name = zone_name;
  }
  // A zone without daylight saving today has its standard offset at every
  // instant; otherwise the offset in force at the instant.
  if (!cache.zone->useDaylightTime()) {
    offset_seconds = cache.zone->getRawOffset() / 1000;
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0;
  int32_t dst = 0;
  cache.zone->getOffset(static_cast<UDate>(utc_seconds) * 1000.0, false, raw, dst, status);
  if (U_FAILURE(status))
    return false;
  offset_seconds = (raw + dst) / 1000;
  return true;
}

}  // namespace util::time
