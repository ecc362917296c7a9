/*
 * Tests message windows, whose posted messages and timers are handled by the thread that created
 * them. A post from any thread only queues the message; the procedure runs later, when the owner
 * pumps. The tests therefore post first, pump next, and then look at what the callbacks recorded.
 * Timers and the quit request go through the same pump, and its descriptor lets a caller poll for
 * work instead of blocking in the pump.
 */
#include "platform/message_window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace xqt::platform {
namespace {

struct Delivery {
  MessageWindowHandle window;
  uint32_t message;
  uint64_t param1;
};

TEST(MessageWindowTest, PostedMessagesReachTheProcedureInOrderOnTheOwner) {
  std::vector<Delivery> seen;
  std::thread::id owner = std::this_thread::get_id();
  bool on_owner = true;
  MessageWindowHandle window = CreateMessageWindow(
      "TestClass", [&](MessageWindowHandle w, uint32_t message, uint64_t p1, uint64_t) {
        on_owner = on_owner && std::this_thread::get_id() == owner;
        seen.push_back({w, message, p1});
      });
  ASSERT_NE(window, 0u);
  EXPECT_TRUE(IsMessageWindow(window));
  EXPECT_EQ(PostWindowMessage(window, 1025, 1, 0), 0);
  // The thread is joined before the next post, so the order of the three messages is fixed
  // although two threads send them.
  std::thread([window] { EXPECT_EQ(PostWindowMessage(window, 1026, 2, 0), 0); }).join();
  EXPECT_EQ(PostWindowMessage(window, 1025, 3, 0), 0);
  // The pump returns how many callbacks it ran, and all three messages were still waiting.
  EXPECT_EQ(PumpPendingMessages(), 3u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].param1, 1u);
  EXPECT_EQ(seen[1].message, 1026u);
  EXPECT_EQ(seen[2].param1, 3u);
  EXPECT_EQ(seen[0].window, window);
  EXPECT_TRUE(on_owner);
  EXPECT_EQ(PumpOneMessage(0), PumpResult::kTimedOut);
  EXPECT_EQ(DestroyMessageWindow(window), 0);
}

TEST(MessageWindowTest, AGoneWindowFailsEveryCallAndLosesItsMessages) {
  int delivered = 0;
  MessageWindowHandle window = CreateMessageWindow(
      "TestClass", [&](MessageWindowHandle, uint32_t, uint64_t, uint64_t) { ++delivered; });
  EXPECT_EQ(PostWindowMessage(window, 1025, 0, 0), 0);
  // The message posted above has not been pumped yet, so it has to vanish with the window.
  EXPECT_EQ(DestroyMessageWindow(window), 0);
  EXPECT_FALSE(IsMessageWindow(window));
  EXPECT_EQ(DestroyMessageWindow(window), UV_EBADF);
  EXPECT_EQ(PostWindowMessage(window, 1025, 0, 0), UV_EBADF);
  EXPECT_EQ(SetWindowTimer(window, 1, 10, [](MessageWindowHandle, uint32_t) {}), UV_EBADF);
  EXPECT_EQ(KillWindowTimer(window, 1), UV_EBADF);
  EXPECT_EQ(PumpPendingMessages(), 0u);
  EXPECT_EQ(delivered, 0);
  // A new window never takes an old handle.
  MessageWindowHandle next =
      CreateMessageWindow("TestClass", [](MessageWindowHandle, uint32_t, uint64_t, uint64_t) {});
  EXPECT_NE(next, window);
  DestroyMessageWindow(next);
}

TEST(MessageWindowTest, TimersRepeatUntilKilledAndOnlyTheOwnerSetsThem) {
  MessageWindowHandle window =
      CreateMessageWindow("TestClass", [](MessageWindowHandle, uint32_t, uint64_t, uint64_t) {});
  std::vector<uint32_t> fired;
  auto started = std::chrono::steady_clock::now();
  // Were this timer still alive beside its replacement, it would show up as a late or extra
  // firing.
  EXPECT_EQ(SetWindowTimer(window, 7, 1000,
                           [&](MessageWindowHandle, uint32_t id) { fired.push_back(id); }),
            0);
  // Setting the same id again replaces the timer.
  EXPECT_EQ(
      SetWindowTimer(window, 7, 15, [&](MessageWindowHandle, uint32_t id) { fired.push_back(id); }),
      0);
  int other_result = 0;
  // Joined at once, so the plain int can be read without a race.
  std::thread([&] {
    other_result = SetWindowTimer(window, 8, 10, [](MessageWindowHandle, uint32_t) {});
  }).join();
  EXPECT_EQ(other_result, UV_EPERM);
  while (fired.size() < 3)
    ASSERT_NE(PumpOneMessage(5000), PumpResult::kTimedOut);
  auto elapsed = std::chrono::steady_clock::now() - started;
  // Three periods of 15 ms make 45; the bound of 44 leaves a millisecond for rounding.
  EXPECT_GE(elapsed, std::chrono::milliseconds(44));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));  // the 1000 ms timer was replaced
  EXPECT_EQ(fired, (std::vector<uint32_t>{7, 7, 7}));
  EXPECT_EQ(KillWindowTimer(window, 7), 0);
  EXPECT_EQ(KillWindowTimer(window, 7), UV_ENOENT);
  // Waiting 40 ms spans more than two periods, so a timer that survived the kill would fire here.
  EXPECT_EQ(PumpOneMessage(40), PumpResult::kTimedOut);
  EXPECT_EQ(fired.size(), 3u);
  DestroyMessageWindow(window);
}

TEST(MessageWindowTest, TheQuitRequestEndsTheLoopAfterPostedMessages) {
  int delivered = 0;
  MessageWindowHandle window = CreateMessageWindow(
      "TestClass", [&](MessageWindowHandle, uint32_t, uint64_t, uint64_t) { ++delivered; });
  // The quit is requested before the messages are posted, yet the loop delivers both before it
  // returns the exit code 3.
  PostQuitMessage(3);
  PostWindowMessage(window, 1025, 0, 0);
  PostWindowMessage(window, 1025, 0, 0);
  EXPECT_EQ(RunMessageLoop(), 3);
  EXPECT_EQ(delivered, 2);
  PostQuitMessage(0);
  // False means that a quit request ended the pumping, true that the time ran out. The second call
  // also shows that the request was used up by the first.
  EXPECT_FALSE(PumpMessagesFor(1000));
  EXPECT_TRUE(PumpMessagesFor(10));
  DestroyMessageWindow(window);
}

TEST(MessageWindowTest, ThePumpDescriptorPollsReadableWhenSomethingIsReady) {
  MessageWindowHandle window =
      CreateMessageWindow("TestClass", [](MessageWindowHandle, uint32_t, uint64_t, uint64_t) {});
  int fd = MessagePumpFd();
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  std::thread([window] { PostWindowMessage(window, 1025, 0, 0); }).join();
  EXPECT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(PumpPendingMessages(), 1u);
  EXPECT_EQ(poll(&p, 1, 0), 0);  // drained
  // A due timer makes it readable as well.
  bool fired = false;
  // The timer kills itself inside its own callback; otherwise it would come due again and could
  // make the last poll report the descriptor readable.
  SetWindowTimer(window, 1, 5, [&fired](MessageWindowHandle w, uint32_t id) {
    fired = true;
    KillWindowTimer(w, id);
  });
  EXPECT_EQ(poll(&p, 1, 5000), 1);
  // A timer firing counts as one, just like a delivered message.
  EXPECT_EQ(PumpPendingMessages(), 1u);
  EXPECT_TRUE(fired);
  EXPECT_EQ(poll(&p, 1, 0), 0);
  DestroyMessageWindow(window);
}

TEST(MessageWindowTest, WindowsOfAnotherThreadArePumpedThere) {
  std::atomic<int> delivered{0};
  // Zero stands for "not created yet", and the main thread spins on it before posting.
  std::atomic<MessageWindowHandle> window{0};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    // Created inside the thread because the creating thread is the one whose pump delivers the
    // messages.
    window = CreateMessageWindow(
        "TestClass", [&](MessageWindowHandle, uint32_t, uint64_t, uint64_t) { ++delivered; });
    // The 10 ms limit lets the loop notice the stop flag even when no message arrives.
    while (!stop)
      PumpOneMessage(10);
    DestroyMessageWindow(window);
  });
  while (window == 0)
    std::this_thread::yield();
  for (int i = 0; i < 100; ++i)
    PostWindowMessage(window, 1025, 0, 0);
  // Nothing is pumped here: this thread's queue is its own.
  EXPECT_EQ(PumpPendingMessages(), 0u);
  // The deadline turns a lost message into a failed count below instead of a test that hangs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (delivered < 100 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // Set only after the wait, since the owner destroys the window on leaving its loop and
  // undelivered messages would be lost.
  stop = true;
  owner.join();
  EXPECT_EQ(delivered.load(), 100);
}

}  // namespace
}  // namespace xqt::platform
