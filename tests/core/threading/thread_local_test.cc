/*
 * Checks a per-thread store of named pointers, each with an optional deleter. The store works only
 * between EnsureInitializedForCurrentThread and UnInitializedForCurrentThread; outside that span
 * lookups give null and removals give false. The tests follow a value's ownership through
 * replacement, removal, teardown and a failed store, and count deleter runs to show that each
 * value is released once.
 */
#include "xqt/threading/thread_local.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using base::threading::ThreadLocal;

// Each test runs in its own process, on a thread that starts with no map.
class ThreadLocalTest : public ::testing::Test {
 protected:
  // Also runs after tests that made no map or already dropped it, so the call has to accept a
  // thread without one.
  void TearDown() override { ThreadLocal::UnInitializedForCurrentThread(); }
};

TEST_F(ThreadLocalTest, GetSetReplaceRemove) {
  EXPECT_FALSE(ThreadLocal::IsInitializedForCurrentThread());
  EXPECT_EQ(ThreadLocal::GetValue("a"), nullptr);
  EXPECT_FALSE(ThreadLocal::RemoveValue("a"));

  ThreadLocal::EnsureInitializedForCurrentThread();
  EXPECT_TRUE(ThreadLocal::IsInitializedForCurrentThread());
  std::vector<int> freed;
  int one = 1, two = 2;
  auto deleter = [&freed](void* v) { freed.push_back(*static_cast<int*>(v)); };

  ThreadLocal::SetValue("a", &one, deleter);
  EXPECT_EQ(ThreadLocal::GetValue("a"), &one);
  ThreadLocal::SetValue("a", &two, deleter);  // the first deleter runs on the first value
  EXPECT_EQ(freed, std::vector<int>{1});
  EXPECT_EQ(ThreadLocal::GetValue("a"), &two);

  EXPECT_FALSE(ThreadLocal::RemoveValue("absent"));
  EXPECT_EQ(freed.size(), 1u);
  EXPECT_TRUE(ThreadLocal::RemoveValue("a"));
  EXPECT_EQ(freed, (std::vector<int>{1, 2}));
  EXPECT_EQ(ThreadLocal::GetValue("a"), nullptr);
}

TEST_F(ThreadLocalTest, UnInitializeRunsEveryDeleterOnce) {
  ThreadLocal::EnsureInitializedForCurrentThread();
  int runs[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    ThreadLocal::SetValue("k" + std::to_string(i), &runs[i],
                          [](void* v) { ++*static_cast<int*>(v); });
  // Shares runs[0] with "k0" but has no deleter, so a total of 3 also shows that this entry added
  // no run.
  ThreadLocal::SetValue("no-deleter", &runs[0], nullptr);
  ThreadLocal::UnInitializedForCurrentThread();
  EXPECT_FALSE(ThreadLocal::IsInitializedForCurrentThread());
  EXPECT_EQ(runs[0] + runs[1] + runs[2], 3);
  for (int r : runs)
    EXPECT_EQ(r, 1);
}

TEST_F(ThreadLocalTest, DeletersMayUseTheStoreDuringTeardown) {
  ThreadLocal::EnsureInitializedForCurrentThread();
  static int late_freed;
  static void* seen_b;
  // Statics outlive one run of the test, so they are reset in case it is repeated in the same
  // process.
  late_freed = 0;
  seen_b = nullptr;
  static int a = 1, b = 2, c = 3;
  // The deleter of "a" changes the map while it is being torn down: it removes "b" and adds "c".
  // Teardown must therefore cope with entries that vanish and must also release those added on the
  // way, or late_freed would stay 0.
  ThreadLocal::SetValue("a", &a, [](void*) {
    seen_b = ThreadLocal::GetValue("b");  // still there
    ThreadLocal::RemoveValue("b");
    ThreadLocal::SetValue("c", &c, [](void*) { ++late_freed; });
  });
  ThreadLocal::SetValue("b", &b, [](void*) {});
  ThreadLocal::UnInitializedForCurrentThread();
  EXPECT_EQ(seen_b, &b);
  EXPECT_EQ(late_freed, 1);
  EXPECT_FALSE(ThreadLocal::IsInitializedForCurrentThread());
}

TEST_F(ThreadLocalTest, ValuesAreInvisibleToOtherThreads) {
  ThreadLocal::EnsureInitializedForCurrentThread();
  int value = 5;
  ThreadLocal::SetValue("shared-name", &value, nullptr);
  // Starts non-null, so a null afterwards can only come from the other thread's lookup.
  void* seen = &value;
  bool other_initialized = true;
  std::thread t([&] {
    other_initialized = ThreadLocal::IsInitializedForCurrentThread();
    seen = ThreadLocal::GetValue("shared-name");
  });
  t.join();
  EXPECT_FALSE(other_initialized);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(ThreadLocal::GetValue("shared-name"), &value);
}

TEST_F(ThreadLocalTest, SetValueWithoutMapFreesTheValue) {
  int freed = 0;
  // There is no map to hold the value, yet SetValue has taken charge of it, so the deleter runs at
  // once.
  ThreadLocal::SetValue("x", &freed, [](void* v) { ++*static_cast<int*>(v); });
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(ThreadLocal::GetValue("x"), nullptr);
}

TEST_F(ThreadLocalTest, SetThreadName) {
  std::thread t([] {
    ThreadLocal::SetThreadName("");  // does nothing
    ThreadLocal::SetThreadName("xqt.named");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    EXPECT_STREQ(name, "xqt.named");
  });
  t.join();
}

}  // namespace
