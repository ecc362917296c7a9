/*
 * Tests the thread wrapper that CreateThread returns: the function gets its argument and name, and
 * the object's end waits for the function unless it happens on that same thread. Results written
 * by a thread are read after Join or under a mutex, which orders the accesses. The last test
 * covers the static identity calls.
 */
#include "xqt/threading/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread.h"

namespace {

using base::threading::CreateThread;
using base::threading::Thread;

TEST(ThreadTest, RunsTheFunctionWithItsArgumentUnderItsName) {
  int argument = 0;
  std::string name_seen;
  auto thread = CreateThread(
      [&name_seen](void* arg) {
        name_seen = xqt::platform::GetCurrentThreadName();
        *static_cast<int*>(arg) = 42;
      },
      &argument, "xqt.test");
  ASSERT_NE(thread->NativeHandle(), nullptr);
  EXPECT_TRUE(thread->Join());
  EXPECT_TRUE(thread->Join());  // again, at once
  EXPECT_EQ(argument, 42);
  EXPECT_EQ(name_seen, "xqt.test");
}

TEST(ThreadTest, DestructorWaitsForTheFunction) {
  std::atomic<bool> finished{false};
  std::promise<void> started;
  {
    auto thread = CreateThread(
        [&](void*) {
          started.set_value();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          finished = true;
        },
        nullptr, "xqt.wait");
    // Makes sure the function is already running when the scope ends, so the destructor meets it
    // in the middle of its sleep.
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

TEST(ThreadTest, DestroyedOnItsOwnThreadDetachesInsteadOfJoiningItself) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::unique_ptr<Thread> thread;
  std::unique_ptr<Thread>* slot = &thread;
  {
    std::lock_guard<std::mutex> guard(m);
    thread = CreateThread(
        [&, slot](void*) {
          {
            std::lock_guard<std::mutex> g(m);  // waits until `thread` is stored
          }
          // The lambda still reads its captures after this, so the running function must not be
          // destroyed along with the Thread object.
          slot->reset();  // the thread's object dies on the thread itself
          std::lock_guard<std::mutex> g(m);
          done = true;
          // Notified with the mutex held, so the test cannot wake, return and destroy cv while
          // this call is using it.
          cv.notify_all();
        },
        nullptr, "xqt.self");
  }
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
}

TEST(ThreadTest, EmptyFunctionEndsTheThreadWithoutCrashing) {
  // The null function becomes an empty callable; the thread must skip the call and still be
  // joinable.
  auto thread = CreateThread(nullptr, nullptr, "xqt.empty");
  EXPECT_TRUE(thread->Join());
}

TEST(ThreadTest, CurrentThreadIdentity) {
  std::string here = Thread::CurrentThreadId();
  std::string there;
  auto thread = CreateThread([&there](void*) { there = Thread::CurrentThreadId(); }, nullptr, "t");
  thread->Join();
  EXPECT_NE(here, there);
  for (const std::string& id : {here, there}) {
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    // The id is the kernel's, so /proc knows it.
  }
  EXPECT_TRUE(std::ifstream("/proc/self/task/" + here + "/comm").good());
  EXPECT_EQ(Thread::CurrentThreadPort(), 0u);
  void* raw_there = nullptr;
  auto other = CreateThread([&raw_there](void*) { raw_there = Thread::CurrentThreadRaw(); },
                            nullptr, "t2");
  other->Join();
  // Both threads see the same raw value, so it cannot be used to tell threads apart.
  EXPECT_EQ(raw_there, Thread::CurrentThreadRaw());
}

}  // namespace
