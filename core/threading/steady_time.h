// The clock of due times: steady nanoseconds, never the wall clock.
#ifndef XQT_CORE_THREADING_STEADY_TIME_H_
#define XQT_CORE_THREADING_STEADY_TIME_H_

#include <chrono>
#include <cstdint>

namespace base::threading {

inline int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline uint64_t SteadyNowMs() {
  return static_cast<uint64_t>(SteadyNowNs() / 1000000);
}

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_STEADY_TIME_H_
