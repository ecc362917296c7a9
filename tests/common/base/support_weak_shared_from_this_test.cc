/*
 * Exercises weak_from_this() for an object in three states: held by a shared_ptr, held by none,
 * and copied from a held one. The first state must give a reference that expires with the owner.
 * The other two must throw std::bad_weak_ptr.
 */
#include "xqt/base/support_weak_shared_from_this.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "xqt/base/shared_ptr_holder.h"

namespace {

class Job : public base::support_weak_shared_from_this<Job> {
 public:
  // A posted task: holds a weak reference and does nothing once the job is
  // gone.
  std::function<void()> MakeTask(int* runs) {
    std::weak_ptr<Job> weak = weak_from_this();
    return [weak, runs] {
      // The lock keeps the job alive for the length of the body, even if its owner lets go
      // meanwhile.
      if (auto self = weak.lock())
        ++*runs;
    };
  }
};

TEST(SupportWeakSharedFromThisTest, TaskDoesNothingOnceObjectIsGone) {
  base::SharedPtrHolder<Job> wrapper_slot;
  wrapper_slot.Set(std::make_shared<Job>());
  int runs = 0;
  std::function<void()> task = wrapper_slot.Get()->MakeTask(&runs);
  task();
  EXPECT_EQ(runs, 1);
  wrapper_slot.Reset();  // the wrapper goes, the job with it
  task();
  EXPECT_EQ(runs, 1);
}

TEST(SupportWeakSharedFromThisTest, UnownedObjectThrowsBadWeakPtr) {
  std::unique_ptr<Job> plain(new Job());
  EXPECT_THROW(plain->weak_from_this(), std::bad_weak_ptr);
  const Job& constant = *plain;
  EXPECT_THROW(constant.weak_from_this(), std::bad_weak_ptr);
}

TEST(SupportWeakSharedFromThisTest, CopyIsNotOwned) {
  auto owned = std::make_shared<Job>();
  EXPECT_FALSE(owned->weak_from_this().expired());
  // The copy sits on the stack with no shared owner, so it must not inherit the original's weak
  // reference.
  Job copy(*owned);
  EXPECT_THROW(copy.weak_from_this(), std::bad_weak_ptr);
}

}  // namespace
