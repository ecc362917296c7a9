/*
 * Sends requests through chains of services on the io, worker and file loopers and checks who
 * handled them, where, and what the caller got. A request goes down the chain until a handler
 * gives a non-empty answer, which then walks back past the services before it. Factory journals
 * its calls, Outcome records what the request's callback received, and Held parks a done-callback
 * so that a test can answer late or twice. Handlers and callbacks run on loopers, so tests wait on
 * a latch, pump or drain before reading results, and journals, Outcomes and Held objects must
 * outlive whatever points to them.
 */
#include "xqt/datarouter/data_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "xqt/datarouter/data_route_service.h"
#include "xqt/threading/looper_thread.h"

namespace {

using base::datarouter::CreateDataRouter;
using base::datarouter::CreateDataRouteResponsePacket;
using base::datarouter::CreateDataRouterRequest;
using base::datarouter::DataRouter;
using base::datarouter::DataRouteService;
using base::threading::Looper;
using base::threading::LooperThread;
using xqt::testing::Latch;
using Packet = std::shared_ptr<DataRouter::ReqPacket>;
using Answer = std::shared_ptr<DataRouter::RspPacket>;

// Turns a plain function into a handler. The done-callback is moved into the function, so the
// function decides when, from which thread and how often it is called.
class FnHandler : public DataRouter::Handler {
 public:
  explicit FnHandler(std::function<void(DataRouter::Done)> handle) : handle_(std::move(handle)) {}
  void Handle(DataRouter::Done done) override { handle_(std::move(done)); }

 private:
  std::function<void(DataRouter::Done)> handle_;
};

// What the factories of one chain saw, in order.
struct Journal {
  // Factories on different looper threads write to the same journal, hence the lock. The order of
  // entries is the order in which the calls got here.
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so that a test can compare it while loopers may still be
  // adding entries.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
  std::mutex mutex;
  std::vector<std::string> entries;
};

// A factory whose handlers are made by the test; null makers pass on. Each
// call is journaled with the service's name and checked to run on `looper`.
class Factory : public DataRouter::HandlerFactory {
 public:
  using RequestMaker = std::function<std::shared_ptr<DataRouter::Handler>(Packet)>;
  using ResponseMaker = std::function<std::shared_ptr<DataRouter::Handler>(Packet, Answer)>;

  // `journal` is kept as a raw pointer and must outlive the factory. `looper` has to be the one
  // the service is bound to, or the entries come out marked as wrong.
  Factory(std::string name,
          Journal* journal,
          std::shared_ptr<Looper> looper,
          RequestMaker on_request = nullptr,
          ResponseMaker on_response = nullptr)
      : name_(std::move(name)),
        journal_(journal),
        looper_(std::move(looper)),
        on_request_(std::move(on_request)),
        on_response_(std::move(on_response)) {}

  void Init() override { Note("init"); }
  void Uninit() override { Note("uninit"); }
  std::shared_ptr<DataRouter::Handler> CreateRequestHandler(Packet packet) override {
    Note("request " + packet->GetCommand());
    return on_request_ ? on_request_(packet) : nullptr;
  }
  std::shared_ptr<DataRouter::Handler> CreateResponseHandler(Packet packet,
                                                             Answer answer) override {
    // A null answer is a normal case on the way back and is journaled as "empty", which lets a
    // test tell it from an answer with an empty message.
    Note("response " + (answer ? answer->GetMessage() : std::string("empty")));
    return on_response_ ? on_response_(packet, answer) : nullptr;
  }

 private:
  // The looper check is folded into the text: a call on another thread is written as "A init
  // (wrong looper)", so comparing the journal with the expected list checks names, order and
  // thread at once.
  void Note(const std::string& what) {
    const bool on_looper = LooperThread::IsCurrentLooper(looper_);
    journal_->Add(name_ + " " + what + (on_looper ? "" : " (wrong looper)"));
  }

  const std::string name_;
  Journal* const journal_;
  const std::shared_ptr<Looper> looper_;
  const RequestMaker on_request_;
  const ResponseMaker on_response_;
};

// A request handler that answers at once with `code` and `message` (an
// empty answer when `message` is null).
Factory::RequestMaker AnswerWith(int code, const char* message) {
  return [code, message](Packet packet) {
    // The handler captures the packet because done wants it back together with the answer. done is
    // called inside Handle, so the request never waits at this service.
    return std::make_shared<FnHandler>([packet, code, message](DataRouter::Done done) {
      done(packet, message ? CreateDataRouteResponsePacket(code, message, nullptr) : nullptr);
    });
  };
}

// A null deleter is fine here because unique_ptr calls its deleter only when the pointer it holds
// is not null.
std::unique_ptr<void, void (*)(void*)> NoPayload() {
  return {nullptr, nullptr};
}

// The one answer a request's callback receives.
struct Outcome {
  // Runs on the looper given to Send. The plain fields are written before the latch opens, and
  // tests read them after waiting for it. `calls` is atomic because some tests read it without a
  // wait, to show that no callback came.
  void Take(DataRouter::Response&& response) {
    ++calls;
    if (response.HasValue()) {
      // An empty answer is still a value: `answered` becomes true while `answer` stays null. Only
      // a failed request leaves `answered` false and puts the exception's text in `failure`.
      answered = true;
      answer = response.Get();
    } else if (response.HasException()) {
      try {
        std::rethrow_exception(response.exception());
      } catch (const std::exception& error) {
        failure = error.what();
      }
    }
    on_looper = LooperThread::IsCurrentLooper(expected_looper);
    done.CountDown();
  }
  // The callback captures this Outcome by address, so the Outcome must stay in place until the
  // request has ended or can no longer answer.
  DataRouter::Callback Callback() {
    return [this](DataRouter::Response&& response) { Take(std::move(response)); };
  }

  // Must be set before Send, since the callback may read it on another thread as soon as the
  // request is out.
  std::shared_ptr<Looper> expected_looper;
  std::atomic<int> calls{0};
  bool answered = false;
  bool on_looper = false;
  Answer answer;
  std::string failure;
  Latch done{1};
};

class DataRouterTest : public xqt::testing::LooperFixture {
 protected:
  void SetUp() override {
    LooperFixture::SetUp();
    worker_ = LooperThread::WorkerLooper();
    file_ = LooperThread::FileLooper();
    router_ = CreateDataRouter(io_);
    ASSERT_NE(router_, nullptr);
  }
  // The router goes first so that no new work enters the chain. The loopers are then drained while
  // journal_ still exists, because the factories write to it through a raw pointer.
  void TearDown() override {
    router_.reset();
    for (const auto& looper : {io_, worker_, file_})
      xqt::testing::DrainLooper(looper);
    LooperFixture::TearDown();
  }

  // A service on `looper`, returning the raw pointer for RemoveService.
  DataRouteService* Add(std::unique_ptr<Factory> factory, std::shared_ptr<Looper> looper) {
    auto service = std::make_unique<DataRouteService>(std::move(factory));
    service->BindRouteLooper(std::move(looper));
    // The pointer is taken before the service is moved into the router, which owns it from then
    // on. Tests use it only to name the service to RemoveService.
    DataRouteService* raw = service.get();
    router_->AddService(std::move(service));
    return raw;
  }

  // Sends a request answered on the worker looper.
  std::unique_ptr<DataRouter::Request> SendTo(const std::string& command,
                                              Outcome& outcome,
                                              uint64_t timeout_ms = 0) {
    // The caller has to hold on to the returned request: once it is destroyed, its answer is
    // dropped and the callback does not run.
    auto request = CreateDataRouterRequest(router_, command, NoPayload());
    outcome.expected_looper = worker_;
    request->Send(outcome.Callback(), worker_, timeout_ms);
    return request;
  }

  // One pass is not enough, since a task on file_ may post back to io_ or worker_, which were
  // drained earlier in the same round. The second round picks such work up.
  void DrainAll() {
    for (int round = 0; round < 2; ++round) {
      for (const auto& looper : {io_, worker_, file_})
        xqt::testing::DrainLooper(looper);
    }
  }

  std::shared_ptr<Looper> worker_;
  std::shared_ptr<Looper> file_;
  std::shared_ptr<DataRouter> router_;
  Journal journal_;
};

TEST_F(DataRouterTest, RequestPassesServicesThatDeclineAndTheAnswerWalksBack) {
  Add(std::make_unique<Factory>("A", &journal_, worker_), worker_);
  Add(std::make_unique<Factory>("B", &journal_, file_, AnswerWith(7, "from B")), file_);
  router_->Start();
  // Start posts along the chain: every Init has run once the loopers drain.
  DrainAll();

  Outcome outcome;
  auto request = SendTo("get", outcome);
  ASSERT_TRUE(outcome.done.Wait());
  ASSERT_TRUE(outcome.answered);
  ASSERT_NE(outcome.answer, nullptr);
  EXPECT_EQ(outcome.answer->GetCode(), 7);
  EXPECT_EQ(outcome.answer->GetMessage(), "from B");
  EXPECT_TRUE(outcome.on_looper);
  // Each factory on its own looper; B's answer goes back to A.
  EXPECT_EQ(journal_.Get(), (std::vector<std::string>{"A init", "B init", "A request get",
                                                      "B request get", "A response from B"}));
}

TEST_F(DataRouterTest, EmptyAnswersPassTheRequestOnOrComeBackEmptyFromTheTail) {
  struct Case {
    const char* name;
    bool tail_answers;
    std::vector<std::string> journal;
  };
  const Case cases[] = {
      {"middle passes on, tail answers", true, {"A request q", "B request q", "A response tail"}},
      {"middle passes on, tail empty", false, {"A request q", "B request q", "A response empty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own router and journal, so the second case sees neither the services nor
    // the entries of the first.
    router_ = CreateDataRouter(io_);
    Journal journal;
    auto b_maker = c.tail_answers ? AnswerWith(1, "tail") : AnswerWith(0, nullptr);
    // A does make a handler here, but the handler's answer is null, which sends the request on to
    // B just as making no handler would. B is the tail, so a null from B has nowhere further to go
    // and travels back: A's response factory journals "empty" and the callback gets a null answer.
    auto a = std::make_unique<Factory>("A", &journal, io_, AnswerWith(0, nullptr));
    auto b = std::make_unique<Factory>("B", &journal, worker_, b_maker);
    Add(std::move(a), io_);
    Add(std::move(b), worker_);
    Outcome outcome;
    auto request = SendTo("q", outcome);
    ASSERT_TRUE(outcome.done.Wait());
    EXPECT_TRUE(outcome.answered);
    EXPECT_EQ(outcome.answer != nullptr, c.tail_answers);
    EXPECT_EQ(journal.Get(), c.journal);
    DrainAll();
  }
}

TEST_F(DataRouterTest, RouterWithoutServicesAnswersEmptyOnTheMainLooper) {
  Outcome outcome;
  outcome.expected_looper = LooperThread::MainLooper();
  auto request = CreateDataRouterRequest(router_, "nobody", NoPayload());
  // Send without a looper delivers on the main looper. That looper is served by pumping it from
  // the test, so the test polls the latch inside PumpUntil instead of blocking in Wait.
  request->Send(outcome.Callback());
  ASSERT_TRUE(xqt::testing::PumpUntil([&] { return outcome.done.Done(); }));
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.answer, nullptr);
  EXPECT_TRUE(outcome.on_looper);
}

TEST_F(DataRouterTest, ResponseHandlerMayReplaceTheAnswer) {
  // A has no request maker, so the request passes it and B answers with 41. On the way back A's
  // response handler builds a new answer with 41 + 1 = 42 and its own message, and that one
  // reaches the caller in place of B's.
  Add(std::make_unique<Factory>(
          "A", &journal_, io_, nullptr,
          [](Packet packet, Answer answer) {
            return std::make_shared<FnHandler>([packet, answer](DataRouter::Done done) {
              done(packet, CreateDataRouteResponsePacket(answer->GetCode() + 1, "replaced",
                                                         answer->GetData()));
            });
          }),
      io_);
  Add(std::make_unique<Factory>("B", &journal_, worker_, AnswerWith(41, "original")), worker_);
  Outcome outcome;
  auto request = SendTo("x", outcome);
  ASSERT_TRUE(outcome.done.Wait());
  ASSERT_NE(outcome.answer, nullptr);
  EXPECT_EQ(outcome.answer->GetCode(), 42);
  EXPECT_EQ(outcome.answer->GetMessage(), "replaced");
}

TEST_F(DataRouterTest, IdsFollowCreationOrderAndTheHeadLogsEachDispatch) {
  xqt::testing::LogCapture log;
  auto first = CreateDataRouterRequest(router_, "one", NoPayload());
  auto second = CreateDataRouterRequest(router_, "two", NoPayload());
  // The two requests are created back to back. Creating another one between them would break the
  // difference of exactly 1.
  EXPECT_EQ(second->GetPacket()->GetId(), first->GetPacket()->GetId() + 1);
  Outcome a, b;
  a.expected_looper = b.expected_looper = worker_;
  first->Send(a.Callback(), worker_, 0);
  second->Send(b.Callback(), worker_, 0);
  // Both answers are awaited before the log is read, since a request is dispatched before it can
  // be answered.
  ASSERT_TRUE(a.done.Wait());
  ASSERT_TRUE(b.done.Wait());
  for (auto* request : {first.get(), second.get()}) {
    // For a request with id 7 and command "one" the line reads "Dispatch packet[id:7, cmd:one] to
    // service." It is expected once per request even though this router has no services at all.
    const std::string line = "Dispatch packet[id:" + std::to_string(request->GetPacket()->GetId()) +
                             ", cmd:" + request->GetPacket()->GetCommand() + "] to service.";
    EXPECT_EQ(log.Count(5, line), 1) << line;
  }
}

TEST_F(DataRouterTest, StartInitialisesEachFactoryOnceInChainOrder) {
  Add(std::make_unique<Factory>("A", &journal_, worker_), worker_);
  Add(std::make_unique<Factory>("B", &journal_, file_), file_);
  // C sits on io_, the first looper drained in a round. If B's looper posts C's Init during the
  // first round, only the second round of DrainAll reaches it.
  Add(std::make_unique<Factory>("C", &journal_, io_), io_);
  router_->Start();
  DrainAll();
  EXPECT_EQ(journal_.Get(), (std::vector<std::string>{"A init", "B init", "C init"}));
}

// A handler that keeps its done-callback for the test to call.
struct Held {
  // The handler returns without answering, which leaves the request pending at its service. It
  // stores into this object by address, so the Held must outlive the handlers it makes.
  Factory::RequestMaker Maker() {
    return [this](Packet request) {
      return std::make_shared<FnHandler>([this, request](DataRouter::Done callback) {
        std::lock_guard<std::mutex> lock(mutex);
        packet = request;
        // A later request through the same Held replaces packet and done, so Answer speaks for the
        // request taken last.
        done = std::move(callback);
        taken.CountDown();
      });
    };
  }
  // Call it only after `taken` has opened, because packet and done are not set before that. done
  // runs on the test's thread with the lock held, and it is kept afterwards, so a second call uses
  // the same done again.
  void Answer(const char* message) {
    std::lock_guard<std::mutex> lock(mutex);
    done(packet, CreateDataRouteResponsePacket(0, message, nullptr));
  }
  std::mutex mutex;
  Packet packet;
  DataRouter::Done done;
  Latch taken{1};
};

TEST_F(DataRouterTest, AnswerToADestroyedRequestIsDropped) {
  Held held;
  Add(std::make_unique<Factory>("A", &journal_, worker_, held.Maker()), worker_);
  Outcome outcome;
  auto request = SendTo("late", outcome);
  ASSERT_TRUE(held.taken.Wait());
  // The handler already has the packet and the done-callback at this point. Destroying the request
  // must not disturb them; it only means that nobody is left to receive the answer.
  request.reset();
  held.Answer("too late");
  DrainAll();
  EXPECT_EQ(outcome.calls, 0);
}

TEST_F(DataRouterTest, DoneCalledTwiceAnswersOnce) {
  Held held;
  Add(std::make_unique<Factory>("A", &journal_, worker_, held.Maker()), worker_);
  Outcome outcome;
  auto request = SendTo("twice", outcome);
  ASSERT_TRUE(held.taken.Wait());
  held.Answer("first");
  held.Answer("second");
  ASSERT_TRUE(outcome.done.Wait());
  // Gives the second answer the time to arrive, so that a count of 1 means it was ignored and not
  // merely late.
  DrainAll();
  EXPECT_EQ(outcome.calls, 1);
  ASSERT_NE(outcome.answer, nullptr);
  EXPECT_EQ(outcome.answer->GetMessage(), "first");
  // A request handler's answer goes to the previous link, not through
  // its own service's response handler.
  EXPECT_EQ(journal_.Get(), (std::vector<std::string>{"A request twice"}));
}

TEST_F(DataRouterTest, UnansweredRequestTimesOutAndCancelDropsTheCallback) {
  Held held;
  Add(std::make_unique<Factory>("A", &journal_, worker_, held.Maker()), worker_);
  Outcome timed;
  // Nobody answers, so the 50 ms time-out ends the request. It arrives as an exception on the
  // worker looper, like an answer would, and leaves `answered` false.
  auto request = SendTo("slow", timed, /*timeout_ms=*/50);
  ASSERT_TRUE(timed.done.Wait());
  EXPECT_FALSE(timed.answered);
  EXPECT_EQ(timed.failure, "Future call timeout!");
  EXPECT_TRUE(timed.on_looper);
  EXPECT_FALSE(request->Cancel());  // already ended by the time-out

  Outcome cancelled;
  auto other = SendTo("slow", cancelled);
  // The first Cancel finds the request pending and reports true. After that the request has ended,
  // so the second has nothing to cancel and reports false.
  EXPECT_TRUE(other->Cancel());
  EXPECT_FALSE(other->Cancel());
  // Whichever of the two requests `held` has by now, it has already ended, one by its time-out and
  // one by Cancel, so this answer must not reach either callback.
  held.Answer("after cancel");
  DrainAll();
  EXPECT_EQ(cancelled.calls, 0);
}

TEST_F(DataRouterTest, ServiceRemovedWhileARequestIsAtIt) {
  Held held;
  DataRouteService* b =
      Add(std::make_unique<Factory>("B", &journal_, worker_, held.Maker()), worker_);
  Add(std::make_unique<Factory>("C", &journal_, file_, AnswerWith(3, "from C")), file_);
  Outcome stranded;
  // The time-out is what ends this request: after B is removed neither B nor C will answer it, and
  // the Wait below would have nothing to wake it.
  auto request = SendTo("r", stranded, /*timeout_ms=*/100);
  ASSERT_TRUE(held.taken.Wait());
  EXPECT_TRUE(router_->RemoveService(b));
  // The pointer no longer names a service in the chain, so this call reports false and changes
  // nothing.
  EXPECT_FALSE(router_->RemoveService(b));
  // The removed service is gone: its done-callback does nothing, and the
  // caller's time-out ends the request.
  held.Answer("from removed B");
  ASSERT_TRUE(stranded.done.Wait());
  EXPECT_EQ(stranded.failure, "Future call timeout!");

  // Later requests skip it, and C's link back reaches the head.
  Outcome rerouted;
  auto again = SendTo("r", rerouted);
  ASSERT_TRUE(rerouted.done.Wait());
  ASSERT_NE(rerouted.answer, nullptr);
  EXPECT_EQ(rerouted.answer->GetMessage(), "from C");
  DrainAll();
  // Still 1 after draining: the time-out was the only call, and the late answer from B did not add
  // another.
  EXPECT_EQ(stranded.calls, 1);
}

TEST_F(DataRouterTest, SendAfterTheRouterIsGoneDoesNothing) {
  auto request = CreateDataRouterRequest(router_, "orphan", NoPayload());
  // The test drops its reference to the router while the request lives on. Sending then gives
  // neither an answer nor a time-out, although a time-out of 10 ms is passed.
  router_.reset();
  Outcome outcome;
  outcome.expected_looper = worker_;
  request->Send(outcome.Callback(), worker_, 10);
  DrainAll();
  xqt::testing::DrainLooper(worker_, 20);
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(CreateDataRouterRequest(nullptr, "none", NoPayload()), nullptr);
}

TEST_F(DataRouterTest, PayloadIsFreedWithThePacketAndCustomDataKept) {
  // Static because the deleter below is a lambda turned into a plain function pointer, which
  // cannot capture a local counter.
  static std::atomic<int> freed{0};
  int value = 5;
  {
    auto request = CreateDataRouterRequest(
        router_, "payload", std::unique_ptr<void, void (*)(void*)>(new int(9), [](void* p) {
          delete static_cast<int*>(p);
          ++freed;
        }));
    EXPECT_EQ(*static_cast<int*>(request->GetPacket()->GetPayload()), 9);
    EXPECT_EQ(request->GetCustomData(), nullptr);
    request->SetCustomData(&value);
    EXPECT_EQ(request->GetCustomData(), &value);
    Outcome outcome;
    outcome.expected_looper = worker_;
    request->Send(outcome.Callback(), worker_, 0);
    ASSERT_TRUE(outcome.done.Wait());
    // Lets the loopers finish with the packet before the request goes out of scope, so that the
    // payload is freed by the check below. A count of 1 also rules out a double free.
    DrainAll();
  }
  EXPECT_EQ(freed, 1);
}

}  // namespace
