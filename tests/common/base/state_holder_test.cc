/*
 * Checks the conditional state changes of a holder, first on one thread and then with threads
 * racing for the same change. Further tests cover a derived class that shares the holder's mutex,
 * unlocked reads during writes, and a mutex type that does nothing.
 */
#include "xqt/base/state_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

enum class S { kIdle, kPending, kDone, kCancelled };

TEST(StateHolderTest, TestAndStoreOperations) {
  base::StateHolder<S> state(S::kIdle);
  // SetState returns the state it replaced, here equal to the new one.
  EXPECT_EQ(state.SetState(S::kIdle), S::kIdle);
  EXPECT_EQ(state.CurrentState(), S::kIdle);
  EXPECT_EQ(state.SetState(S::kPending), S::kIdle);

  EXPECT_FALSE(state.SetIfNotInState(S::kPending));
  EXPECT_TRUE(state.SetIfNotInState(S::kDone));
  EXPECT_EQ(state.CurrentState(), S::kDone);

  // Success means the expected state matched, even when the stored state stays the same.
  EXPECT_TRUE(state.CompareAndSetState(S::kDone, S::kDone));
  EXPECT_FALSE(state.CompareAndSetState(S::kPending, S::kIdle));
  EXPECT_EQ(state.CurrentState(), S::kDone);

  // In state y, UnequalAndSetState(x, y) stores y again; in state x it refuses.
  EXPECT_TRUE(state.UnequalAndSetState(S::kIdle, S::kDone));
  EXPECT_EQ(state.CurrentState(), S::kDone);
  EXPECT_FALSE(state.UnequalAndSetState(S::kDone, S::kIdle));
  EXPECT_EQ(state.CurrentState(), S::kDone);

  // For each state exactly one of the two questions must be true, so their answers always differ.
  for (S s : {S::kIdle, S::kPending, S::kDone, S::kCancelled})
    EXPECT_NE(state.IsInState(s), state.IsNotInState(s));
}

TEST(StateHolderTest, RacingCompareAndSetHasOneWinner) {
  for (int round = 0; round < 200; ++round) {
    base::StateHolder<S> state(S::kPending);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    // No target is kPending, so the first success makes the other three attempts fail and exactly
    // one thread wins.
    for (S target : {S::kDone, S::kCancelled, S::kDone, S::kCancelled}) {
      threads.emplace_back([&, target] {
        if (state.CompareAndSetState(S::kPending, target))
          ++winners;
      });
    }
    for (auto& t : threads)
      t.join();
    ASSERT_EQ(winners.load(), 1);
    ASSERT_NE(state.CurrentState(), S::kPending);
  }
}

// A deriving class that guards its own field with the holder's mutex and
// reads the state while holding it.
class Guarded : public base::StateHolder<S> {
 public:
  Guarded() : StateHolder(S::kIdle) {}
  int Finish(int value) {
    // The state check, the field write and the state change form one step under this lock.
    // std::mutex is not recursive, so only the unsafe accessors are used while it is held.
    std::lock_guard<std::mutex> guard(mutex());
    if (CurrentStateUnsafe() != S::kIdle)
      return -1;
    value_ = value;
    SetStateUnsafe(S::kDone);
    return value_;
  }

 private:
  int value_ = 0;
};

TEST(StateHolderTest, DerivedClassLocksOnceAndReadsUnsafe) {
  Guarded guarded;
  EXPECT_EQ(guarded.Finish(5), 5);
  // The first call left kDone behind, so this one is refused before it touches the field.
  EXPECT_EQ(guarded.Finish(6), -1);
  EXPECT_TRUE(guarded.IsInState(S::kDone));
}

TEST(StateHolderTest, UnsafeReadWhileOthersWriteIsNoDataRace) {
  // Under ThreadSanitizer a plain field would be reported here.
  base::StateHolder<S> state(S::kIdle);
  std::atomic<bool> stop{false};
  std::atomic<bool> reading{false};
  std::thread writer([&] {
    // The writes overlap the reads only once the reader runs.
    while (!reading)
      std::this_thread::yield();
    for (int i = 0; i < 10000; ++i)
      state.SetState(i % 2 ? S::kPending : S::kDone);
    stop = true;
  });
  int seen = 0;
  do {
    S s = state.CurrentStateUnsafe();
    seen += (s == S::kPending || s == S::kDone || s == S::kIdle) ? 1 : 0;
    // Set after the first read, which therefore sees kIdle and makes `seen` at least 1 before the
    // writer starts.
    reading = true;
  } while (!stop);
  writer.join();
  EXPECT_GT(seen, 0);
}

TEST(StateHolderTest, EmptyMutexNeverBlocksEvenNested) {
  base::StateHolder<S, base::empty_mutex> state(S::kIdle);
  state.LockState();
  // A second lock on the same thread would hang or be undefined with std::mutex; here it must
  // simply return, and the locked operations below must work as well.
  state.LockState();
  EXPECT_TRUE(state.CompareAndSetState(S::kIdle, S::kPending));
  EXPECT_EQ(state.CurrentState(), S::kPending);
  state.UnlockState();
  state.UnlockState();

  // The standard lock types accept empty_mutex.
  base::empty_mutex m;
  std::unique_lock<base::empty_mutex> lock(m, std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
  std::scoped_lock<base::empty_mutex> scoped(state.mutex());
}

}  // namespace
