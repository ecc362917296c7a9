/*
 * Polls a condition against a steady-clock deadline, testing it first, so one that already holds
 * gives true even with a zero bound.
 */
#include "tests/support/eventually.h"

#include <thread>

namespace xqt::testing {

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace xqt::testing
