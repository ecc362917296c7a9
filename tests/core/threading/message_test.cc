/*
 * Checks what a message wrapping a callable reports about itself, and how a handler's messages
 * reach its callback. A handler sends to the looper of the thread that created it, so the fixture
 * creates handlers inside a task on the io looper. SendMessage queues a message there and returns
 * its id, or 0 if it refuses. The callback runs on the io thread, so tests wait on a latch before
 * they read what it stored.
 */
#include "xqt/threading/message.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/threading/message_impl.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

using xqt::testing::Latch;
using xqt::testing::LogCapture;

class MessageHandlerTest : public xqt::testing::LooperFixture {
 protected:
  MessageHandlerTest() : LooperFixture("msg") {}

  // Makes a handler on the io looper's thread.
  std::shared_ptr<MessageHandler> MakeHandlerOnIo(MessageHandler::Callback callback) {
    std::shared_ptr<MessageHandler> handler;
    // The callback and the result are captured by reference, so RunOnIo must not return before the
    // task has run.
    RunOnIo([&] { handler = MessageHandler::Create(std::move(callback)); });
    return handler;
  }
};

// The type name as a reader writes it, demangled here independently.
std::string Demangled(const std::type_info& type) {
  int status = 0;
  // On success this returns a buffer from malloc, which the caller must free. On failure it
  // returns null, which free accepts, and the placeholder name then makes the comparison fail.
  char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && text ? text : "<not demangled>";
  std::free(text);
  return name;
}

// A named type gives a name that can be written out in full, unlike a lambda, whose name holds a
// number.
struct NamedTask {
  void operator()() const {}
};

TEST(RunnableMessageTest, HasNoCodeNoDataAndTheCallablesReadableTypeName) {
  auto lambda = [] {};
  RunnableMessageImpl message{std::function<void()>(lambda)};
  EXPECT_EQ(message.What(), -1);
  EXPECT_EQ(message.Data(), nullptr);
  EXPECT_EQ(message.Name(), Demangled(typeid(lambda)));
  // The number counts lambdas of this signature within the test body, so another one placed before
  // it would turn #1 into #2.
  EXPECT_NE(std::string(message.Name()).find("TestBody()::{lambda()#1}"), std::string::npos)
      << message.Name();
  RunnableMessageImpl named{std::function<void()>(NamedTask())};
  EXPECT_STREQ(named.Name(), "base::threading::(anonymous namespace)::NamedTask");
  RunnableMessageImpl empty{std::function<void()>()};
  // An empty std::function reports void as its target type.
  EXPECT_STREQ(empty.Name(), "void");
  EXPECT_THROW(empty.Dispatch(), std::bad_function_call);
}

TEST(RunnableMessageTest, NamesAreTheSameOnEveryThread) {
  auto lambda = [] {};
  RunnableMessageImpl here{std::function<void()>(lambda)};
  std::string there;
  std::thread other([&] {
    RunnableMessageImpl message{std::function<void()>(lambda)};
    // Copied into a string because the message is destroyed when this thread function returns.
    there = message.Name();
  });
  other.join();
  EXPECT_EQ(there, here.Name());
  EXPECT_EQ(here.Name(), Demangled(typeid(lambda)));
}

TEST_F(MessageHandlerTest, DeliversCodeAndPayloadOnTheHandlersLooper) {
  std::atomic<int> seen_what{0};
  std::atomic<bool> on_io{false};
  int payload_value = 7;
  std::atomic<int> seen_payload{0};
  Latch handled(1);
  auto handler = MakeHandlerOnIo([&](std::shared_ptr<Message> message) {
    seen_what = message->What();
    seen_payload = *static_cast<int*>(message->Data());
    on_io = LooperThread::IsCurrentLooper(LooperThread::IOLooper());
    // Counted down last, so the values above are stored by the time the test's wait returns.
    handled.CountDown();
    return true;
  });
  // The payload is a local variable, so its deleter must do nothing.
  auto message = handler->ObtainMessage(
      12, std::unique_ptr<void, void (*)(void*)>(&payload_value, [](void*) {}));
  EXPECT_NE(handler->SendMessage(message, 0), 0u);
  ASSERT_TRUE(handled.Wait());
  EXPECT_EQ(seen_what.load(), 12);
  EXPECT_EQ(seen_payload.load(), 7);
  EXPECT_TRUE(on_io.load());
  auto plain = handler->ObtainMessage();
  EXPECT_EQ(plain->What(), -1);
  EXPECT_EQ(plain->Data(), nullptr);
  EXPECT_STREQ(plain->Name(), message->Name());
}

// Global because the deleter is a plain function pointer and cannot capture a counter.
std::atomic<int> g_deletes{0};
void CountingDelete(void* pointer) {
  ++g_deletes;
  delete static_cast<int*>(pointer);
}

TEST_F(MessageHandlerTest, PayloadIsDeletedOnceAfterTheLastReference) {
  Latch handled(2);
  auto handler = MakeHandlerOnIo([&](std::shared_ptr<Message>) {
    handled.CountDown();
    return true;
  });
  auto message = handler->ObtainMessage(
      1, std::unique_ptr<void, void (*)(void*)>(new int(5), &CountingDelete));
  // Sent twice: queued under two ids, the payload stays with the message.
  EXPECT_NE(handler->SendMessage(message, 0), 0u);
  EXPECT_NE(handler->SendMessage(message, 0), 0u);
  ASSERT_TRUE(handled.Wait());
  // Both deliveries have run, yet the local pointer still holds the message, so the payload must
  // still exist.
  EXPECT_EQ(g_deletes.load(), 0);
  // The looper lets go of its references after each run; ours is the last.
  Latch drained(1);
  LooperThread::IOLooper()->PostRunnable([&drained] { drained.CountDown(); }, 0);
  ASSERT_TRUE(drained.Wait());
  message.reset();
  EXPECT_EQ(g_deletes.load(), 1);
}

TEST_F(MessageHandlerTest, AMessageOfADestroyedHandlerDoesNothing) {
  std::atomic<int> calls{0};
  auto handler = MakeHandlerOnIo([&calls](std::shared_ptr<Message>) {
    ++calls;
    return true;
  });
  auto message = handler->ObtainMessage();
  std::shared_ptr<Looper> io = LooperThread::IOLooper();
  io->PostMsg(message, 200);
  handler.reset();
  Latch done(1);
  // Due 100 ms after the handler's message, so once this has run, that message has had its turn
  // and the count of 0 is final.
  io->PostRunnable([&done] { done.CountDown(); }, 300);
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(MessageHandlerTest, NegativeDelayIsRefused) {
  LogCapture log;
  auto handler = MakeHandlerOnIo([](std::shared_ptr<Message>) { return true; });
  EXPECT_EQ(handler->SendMessage(handler->ObtainMessage(), -5), 0u);
  EXPECT_EQ(log.Count(1, "Bad delay_time, please check!"), 1);
}

TEST(MessageHandlerNoLooperTest, AHandlerMadeWithoutALooperRefusesToSend) {
  LogCapture log;
  std::shared_ptr<MessageHandler> handler;
  // This plain thread has no looper, so the handler has nowhere to send, whichever thread calls
  // SendMessage later.
  std::thread([&handler] {
    handler = MessageHandler::Create([](std::shared_ptr<Message>) { return true; });
  }).join();
  EXPECT_EQ(handler->SendMessage(handler->ObtainMessage(), 0), 0u);
  EXPECT_EQ(log.Count(3, "without a looper"), 1);
  // Calling it directly still runs the callback.
  EXPECT_TRUE(handler->HandleMessage(handler->ObtainMessage()));
}

}  // namespace
}  // namespace base::threading
