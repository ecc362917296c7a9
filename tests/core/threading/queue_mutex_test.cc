#include "core/threading/queue_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

using base::threading::QueueMutex;

TEST(QueueMutexTest, TryLockFailsWhileHeld) {
  QueueMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

// Long holds under contention send waiters to sleep, so the count is only
// right when every sleeper is woken and no two threads hold the lock.
TEST(QueueMutexTest, ContendedIncrementsAreNeitherLostNorStuck) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  QueueMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<QueueMutex> hold(mutex);
        long seen = counter;
        if (i % 64 == 0)
          std::this_thread::yield();  // a hold longer than the spin
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
