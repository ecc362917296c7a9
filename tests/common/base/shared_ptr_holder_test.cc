/*
 * Checks a slot that hands out shared pointers across threads: what it returns, who owns the
 * object afterwards, and when a replaced object is destroyed. Use counts show whether the slot has
 * let go, and a destructor that calls back into the holder shows that release happens outside its
 * lock.
 */
#include "xqt/base/shared_ptr_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Counted {
  explicit Counted(int v) : value(v) {}
  int value;
};

TEST(SharedPtrHolderTest, SetGetReset) {
  base::SharedPtrHolder<Counted> holder;
  EXPECT_EQ(holder.Get(), nullptr);
  holder.Set(std::make_shared<Counted>(1));
  ASSERT_NE(holder.Get(), nullptr);
  EXPECT_EQ(holder.Get()->value, 1);
  holder.Set(std::make_shared<Counted>(2));
  EXPECT_EQ(holder.Get()->value, 2);
  holder.Reset();
  EXPECT_EQ(holder.Get(), nullptr);
}

TEST(SharedPtrHolderTest, HeldReferenceOutlivesReset) {
  base::SharedPtrHolder<Counted> holder(std::make_shared<Counted>(7));
  std::shared_ptr<Counted> kept = holder.Get();
  holder.Reset();
  EXPECT_EQ(kept->value, 7);
  // A count of 1 means the slot dropped its own reference and `kept` alone keeps the object alive.
  EXPECT_EQ(kept.use_count(), 1);
}

TEST(SharedPtrHolderTest, TakeEmptiesTheSlot) {
  base::SharedPtrHolder<Counted> holder(std::make_shared<Counted>(3));
  std::shared_ptr<Counted> taken = holder.Take();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->value, 3);
  // The reference was moved out, not copied: a slot still sharing the object would make this 2.
  EXPECT_EQ(taken.use_count(), 1);
  EXPECT_EQ(holder.Get(), nullptr);
  EXPECT_EQ(holder.Take(), nullptr);
}

// The old object dies outside the lock: its destructor may use the holder.
struct UsesHolder {
  explicit UsesHolder(base::SharedPtrHolder<UsesHolder>* h) : holder(h) {}
  // Records what the holder contains while the old object dies: nothing after Reset, the successor
  // after Set.
  ~UsesHolder() { seen_empty = holder->Get() == nullptr; }
  base::SharedPtrHolder<UsesHolder>* holder;
  static bool seen_empty;
};
bool UsesHolder::seen_empty = false;

TEST(SharedPtrHolderTest, OldObjectIsReleasedAfterUnlocking) {
  base::SharedPtrHolder<UsesHolder> holder;
  holder.Set(std::make_shared<UsesHolder>(&holder));
  holder.Reset();  // would spin forever if the destructor ran under the lock
  EXPECT_TRUE(UsesHolder::seen_empty);

  holder.Set(std::make_shared<UsesHolder>(&holder));
  // Preset to the opposite of the expected result, so only the replaced object's destructor can
  // make it false.
  UsesHolder::seen_empty = true;
  holder.Set(std::make_shared<UsesHolder>(&holder));  // replaced one sees the new
  EXPECT_FALSE(UsesHolder::seen_empty);
}

// Every stored object has the value 42, so any other number means a reader saw a broken or freed
// object. Null is allowed, as the writer ends with Reset.
TEST(SharedPtrHolderTest, ConcurrentGetAndResetNeverTear) {
  for (int round = 0; round < 50; ++round) {
    base::SharedPtrHolder<Counted> holder(std::make_shared<Counted>(42));
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
      readers.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          auto p = holder.Get();
          if (p && p->value != 42)
            ++bad;
        }
      });
    }
    std::thread writer([&] {
      for (int i = 0; i < 500; ++i)
        holder.Set(std::make_shared<Counted>(42));
      holder.Reset();
    });
    for (auto& t : readers)
      t.join();
    writer.join();
    // Checked only after all threads are joined, because a failed assertion leaves the function
    // and would destroy threads still joinable.
    ASSERT_EQ(bad.load(), 0);
    EXPECT_EQ(holder.Get(), nullptr);
  }
}

}  // namespace
