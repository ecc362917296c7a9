// The process-wide record of the last server time.
#ifndef XQT_COMMON_UTILS_SERVER_TIMESTAMP_H_
#define XQT_COMMON_UTILS_SERVER_TIMESTAMP_H_

#include <atomic>
#include <cstdint>
#include "xqt/base/mutex.h"
#include "xqt/utils/time_utils.h"

namespace util::time {

// Holds a server time with the monotonic and wall-clock readings taken when
// it was set; the three change together under the mutex. The server time is
// also atomic so that the never-set test on the fast path is no data race.
// Made once on first use and never destroyed. Any thread.
class ServerTimestamp {
 public:
  static ServerTimestamp& Instance();

  virtual ~ServerTimestamp() = default;

  void Set(uint64_t server_ms);
  uint64_t Get(ClockType type);

 private:
  ServerTimestamp() = default;

  base::RecursiveMutex mutex_;
  std::atomic<uint64_t> server_ms_{0};
  uint64_t steady_ms_ XQT_GUARDED_BY(mutex_) = 0;
  uint64_t system_ms_ XQT_GUARDED_BY(mutex_) = 0;
};

}  // namespace util::time

#endif  // XQT_COMMON_UTILS_SERVER_TIMESTAMP_H_
