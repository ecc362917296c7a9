/*
 * Checks that a scoped lock keeps other threads out exactly while it is held, for both the plain
 * and the recursive mutex. Each check asks from a second thread, since the holder's own attempt
 * would prove nothing.
 */
#include "xqt/base/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Whether another thread could take `mutex` right now.
template <typename M>
bool FreeForOthers(M& mutex) {
  bool taken = false;
  std::thread other([&] {
    taken = mutex.try_lock();
    if (taken)
      mutex.unlock();
  });
  // The join also makes the other thread's write to `taken` visible here.
  other.join();
  return taken;
}

template <typename M>
class MutexLockTest : public ::testing::Test {};
using LockTypes = ::testing::Types<base::Mutex, base::RecursiveMutex>;
TYPED_TEST_SUITE(MutexLockTest, LockTypes);

TYPED_TEST(MutexLockTest, HoldsForItsScopeAndAcrossUnlockLock) {
  TypeParam mutex;
  {
    base::MutexLock<TypeParam> guard(mutex);
    EXPECT_FALSE(FreeForOthers(mutex));
    guard.Unlock();
    EXPECT_TRUE(FreeForOthers(mutex));
    guard.Lock();
    EXPECT_FALSE(FreeForOthers(mutex));
  }
  EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(RecursiveMutexTest, TakenAgainOnTheHoldingThread) {
  base::RecursiveMutex mutex;
  base::MutexLock<base::RecursiveMutex> outer(mutex);
  EXPECT_TRUE(mutex.try_lock());
  // Undoes only the inner take; `outer` still holds one level, so other threads stay locked out.
  mutex.unlock();
  EXPECT_FALSE(FreeForOthers(mutex));
}

}  // namespace
