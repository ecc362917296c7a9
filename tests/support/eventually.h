// Polling for a condition that nothing signals.
#ifndef XQT_TESTS_SUPPORT_EVENTUALLY_H_
#define XQT_TESTS_SUPPORT_EVENTUALLY_H_

#include <chrono>
#include <functional>

namespace xqt::testing {

// Checks `done` every few milliseconds until it holds (true) or `bound` has
// passed (false). For state with no wake-up to wait on, such as a count the
// library keeps; prefer a Latch or Waiter where the test can be told.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_EVENTUALLY_H_
