// Milliseconds since a moment, for tests that check a wait was bounded.
#ifndef XQT_TESTS_SUPPORT_ELAPSED_H_
#define XQT_TESTS_SUPPORT_ELAPSED_H_

#include <chrono>
#include <cstdint>

namespace xqt::testing {

// Whole milliseconds of the steady clock from `since` to now.
inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_ELAPSED_H_
