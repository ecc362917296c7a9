/*
 * Checks thread names and ids against what the Linux kernel reports through /proc and getpid.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

std::string CommOf(uint64_t tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(PlatformThreadTest, NamesAreCutToTheKernelLimit) {
  std::thread t([] {
    EXPECT_TRUE(xqt::platform::SetCurrentThreadName("base.uv_thread_pool"));
    // The kernel keeps 16 bytes for a name, the ending null included, so the 19 characters given
    // are cut to 15.
    EXPECT_EQ(xqt::platform::GetCurrentThreadName(), "base.uv_thread_");
    EXPECT_EQ(CommOf(xqt::platform::CurrentThreadId()), "base.uv_thread_");
    EXPECT_TRUE(xqt::platform::SetCurrentThreadName("short"));
    EXPECT_EQ(CommOf(xqt::platform::CurrentThreadId()), "short");
  });
  t.join();
}

TEST(PlatformThreadTest, ThreadIdIsTheKernelsTid) {
  // Only the main thread has the process id as its thread id, so this test must run there.
  EXPECT_EQ(xqt::platform::CurrentThreadId(), static_cast<uint64_t>(getpid()));
  uint64_t other = 0;
  std::thread t([&] { other = xqt::platform::CurrentThreadId(); });
  t.join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, xqt::platform::CurrentThreadId());
}

}  // namespace
