/*
 * Exercises connectivity sources made by CreateConnectivitySource, first the system's own and then
 * a fake. The real source is started, queried, stopped and freed, and its listener thread is
 * counted through /proc to show that it ends. The fake is put behind the same factory by Install,
 * after which the controller drives the callbacks and records how the source was used. Each test
 * that installs the fake must uninstall it, or later tests would get it too.
 */
#include "platform/connectivity_source.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/platform/fake_connectivity_source.h"

namespace {

using xqt::testing::FakeConnectivityController;

TEST(ConnectivitySourceTest, RealSourceListensAndStops) {
  std::unique_ptr<xqt::platform::ConnectivitySource> source =
      xqt::platform::CreateConnectivitySource();
  ASSERT_NE(source, nullptr);
  std::atomic<int> calls{0};
  ASSERT_TRUE(source->Start([&calls] { ++calls; }));
  EXPECT_FALSE(source->Start([] {}));  // one listener per source
  std::optional<bool> connected = source->IsConnected();
  ASSERT_TRUE(connected.has_value());  // route and link dumps need no privilege
  EXPECT_EQ(source->IsConnected(), connected);
  std::optional<int32_t> flags = source->Connectivity();
  ASSERT_TRUE(flags.has_value());
  // Two separate queries must agree: an internet bit is set exactly when IsConnected reports true.
  EXPECT_EQ((*flags & xqt::platform::kConnectivityInternetMask) != 0, *connected) << *flags;
  EXPECT_EQ(*flags & ~int32_t{0xF}, 0) << *flags;  // no bits beyond the four flags
  source->Stop();
  source->Stop();  // a second stop is harmless
  // Taken once Stop has returned, so a callback that arrives while the source is being freed would
  // change the count and fail the test.
  int after_stop = calls.load();
  source.reset();
  EXPECT_EQ(calls.load(), after_stop);
}

// Threads of this process carrying the source's thread name.
size_t ListenerThreads() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.')
        continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      // Adds 1 for a match and 0 otherwise; a thread that exits after readdir listed it fails the
      // read and counts as 0.
      count += std::getline(comm, name) && name == "base.netlink";
    }
    closedir(tasks);
  }
  return count;
}

TEST(ConnectivitySourceTest, RealSourceFreedWhileListeningEndsItsThread) {
  std::unique_ptr<xqt::platform::ConnectivitySource> source =
      xqt::platform::CreateConnectivitySource();
  ASSERT_TRUE(source->Start([] {}));
  // The thread names itself once it runs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ListenerThreads() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // Exactly one holds only while no other source in this process is listening.
  EXPECT_EQ(ListenerThreads(), 1u);
  source.reset();  // without Stop: the destructor stops and joins
  // A joined thread's /proc entry goes a moment after the join returns
  // (the kernel wakes the joiner before it unlists the task).
  xqt::testing::Eventually([] { return ListenerThreads() == 0; });
  EXPECT_EQ(ListenerThreads(), 0u);
}

TEST(ConnectivitySourceTest, FactoryReplacedForTests) {
  auto controller = std::make_shared<FakeConnectivityController>();
  FakeConnectivityController::Install(controller);
  std::unique_ptr<xqt::platform::ConnectivitySource> source =
      xqt::platform::CreateConnectivitySource();
  EXPECT_EQ(controller->sources_made(), 1);
  int calls = 0;
  EXPECT_FALSE(controller->Fire());  // not started
  ASSERT_TRUE(source->Start([&calls] { ++calls; }));
  // Change both sets the connected state and fires the callback, while SetConnectivity below
  // leaves the call count at 1.
  EXPECT_TRUE(controller->Change(false));
  EXPECT_EQ(source->IsConnected(), std::optional<bool>(false));
  EXPECT_EQ(source->Connectivity(), std::nullopt);
  controller->SetConnectivity(xqt::platform::kConnectivityIPv4Subnet);
  EXPECT_EQ(source->Connectivity(), std::optional<int32_t>(xqt::platform::kConnectivityIPv4Subnet));
  EXPECT_EQ(calls, 1);
  source->Stop();
  EXPECT_FALSE(controller->Fire());
  EXPECT_EQ(calls, 1);
  source.reset();
  EXPECT_EQ(controller->freed_while_started(), 0);
  FakeConnectivityController::Uninstall();
  EXPECT_EQ(controller->sources_made(), 1);
  source = xqt::platform::CreateConnectivitySource();  // the system's again
  EXPECT_EQ(controller->sources_made(), 1);
}

TEST(ConnectivitySourceTest, FakeStopWaitsForRunningCallback) {
  auto controller = std::make_shared<FakeConnectivityController>();
  FakeConnectivityController::Install(controller);
  std::unique_ptr<xqt::platform::ConnectivitySource> source =
      xqt::platform::CreateConnectivitySource();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  ASSERT_TRUE(source->Start([&] {
    entered.set_value();
    released.wait();
    finished = true;
  }));
  std::thread firing([&] { controller->Fire(); });
  // Stop must not begin before the callback is running, or there would be nothing for it to wait
  // for.
  entered.get_future().wait();
  std::future<void> stopped = std::async(std::launch::async, [&] { source->Stop(); });
  // A timeout here means Stop is still blocked 50 ms on, because the callback is held at
  // released.wait().
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Has to come before stopped.wait(): the callback waits for this and Stop waits for the
  // callback, so the other order would hang.
  release.set_value();
  stopped.wait();
  EXPECT_TRUE(finished);
  firing.join();
  FakeConnectivityController::Uninstall();
}

}  // namespace
