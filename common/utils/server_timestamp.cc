/*
 * Estimates the present server time by adding the local time elapsed since the last Set to the
 * value given then. Until a nonzero server time is set, Get returns the local wall clock. The free
 * functions go through the one instance, and the clock type picks the saved reading to measure
 * from.
 */
#include "common/utils/server_timestamp.h"

#include "xqt/log/logging.h"

namespace util::time {

ServerTimestamp& ServerTimestamp::Instance() {
  static ServerTimestamp* instance = new ServerTimestamp();
  return *instance;
}

void ServerTimestamp::Set(uint64_t server_ms) {
  base::MutexLock guard(mutex_);
  steady_ms_ = GetTickTimestampMsec();
  system_ms_ = GetTimestampMsec();
  server_ms_.store(server_ms, std::memory_order_release);
}

uint64_t ServerTimestamp::Get(ClockType type) {
  if (server_ms_.load(std::memory_order_acquire) == 0)
    return GetTimestampMsec();
  base::MutexLock guard(mutex_);
  uint64_t server_ms = server_ms_.load(std::memory_order_relaxed);
  // Set may have stored zero since the test made without the lock.
  if (server_ms == 0)
    return GetTimestampMsec();
  uint64_t elapsed;
  if (type == kClockTypeSystem) {
    // A wall clock set back makes this wrap, and the result smaller.
    elapsed = GetTimestampMsec() - system_ms_;
  } else {
    if (type != kClockTypeSteady) {
      XQT_LOG(1) << "unexpected type " << static_cast<int>(type);
    }
    // Set(5000) at tick 200 and Get at tick 1700 give 6500.
    elapsed = GetTickTimestampMsec() - steady_ms_;
  }
  return server_ms + elapsed;
}

void SetServerTimestamp(uint64_t server_ms) {
  ServerTimestamp::Instance().Set(server_ms);
}

uint64_t GetServerTimestampMsec(ClockType type) {
  return ServerTimestamp::Instance().Get(type);
}

uint64_t GetServerTimestamp(ClockType type) {
  return GetServerTimestampMsec(type) / 1000;
}

}  // namespace util::time
