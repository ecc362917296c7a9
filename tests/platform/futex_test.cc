#include "platform/futex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using xqt::platform::FutexWait;
using xqt::platform::FutexWake;

TEST(PlatformFutexTest, WaitOnAChangedWordReturnsAtOnce) {
  std::atomic<int> word{1};
  FutexWait(&word, 0);  // a wrong comparison would sleep here for good
  EXPECT_EQ(FutexWake(&word, 1), 0);
}

TEST(PlatformFutexTest, WakeReachesASleeperThatSleepsAgainWhileTheWordStays) {
  std::atomic<int> word{0};
  std::thread sleeper([&word] {
    while (word.load() == 0)
      FutexWait(&word, 0);
  });
  // True once a wake finds the sleeper asleep.
  auto wake_sleeper = [&word] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (FutexWake(&word, 1) == 1)
        return true;
      std::this_thread::yield();
    }
    return false;
  };
  const bool first = wake_sleeper();
  const bool again = wake_sleeper();  // woken with the word unchanged, it slept again
  word.store(1);
  FutexWake(&word, 1);
  sleeper.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(again);
}

}  // namespace
