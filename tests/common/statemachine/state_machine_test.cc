/*
 * Drives a state machine through its public interface and compares a single text log of what
 * happened, in order, with the expected list. The delegate, the asynchronous states and the
 * synchronous work functions append to the same event vector, so the lists also pin the order
 * between delegate calls and state hooks. Synchronous states finish inside Start, while
 * asynchronous ones wait until the test calls Complete on them. A test registers transitions
 * first, then sets the initial state, then starts, and usually clears the log before the step it
 * wants to examine.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "xqt/statemachine/state_machine.h"

namespace {

using base::statemachine::CreateStateMachine;
using base::statemachine::kNoState;
using base::statemachine::MakeStateResult;
using base::statemachine::StateMachine;
using State = StateMachine::State;

using Events = std::vector<std::string>;

// The cast is unchecked, so a payload passed here has to hold a std::string, as those built by
// Data do. Null is shown as "-", which keeps it apart from an empty string in the log.
std::string Text(const std::shared_ptr<void>& data) {
  return data ? *std::static_pointer_cast<std::string>(data) : "-";
}

// The shared pointer remembers how to destroy the string even after conversion to void, so no
// typed owner has to be kept.
std::shared_ptr<void> Data(const std::string& text) {
  return std::make_shared<std::string>(text);
}

// Records every delegate call, with whether the machine was running then.
class RecordingDelegate : public StateMachine::Delegate {
 public:
  explicit RecordingDelegate(Events* events) : events_(events) {}
  // Set by Make after creation, because the machine needs the delegate's address before its own
  // address is known. Record compares each caller with it.
  StateMachine* machine = nullptr;

  void WillEnterState(StateMachine* m,
                      std::shared_ptr<State> state,
                      std::shared_ptr<void> data) override {
    Record(m, "enter " + state->name() + " " + Text(data));
  }
  void WillExitState(StateMachine* m,
                     unsigned int code,
                     std::shared_ptr<State> state,
                     std::shared_ptr<void> data) override {
    Record(m, "exit " + state->name() + " " + std::to_string(code) + " " + Text(data));
  }
  void WillAbort(StateMachine* m,
                 std::shared_ptr<State> state,
                 std::shared_ptr<void> data) override {
    Record(m, "abort " + state->name() + " " + Text(data));
  }

 private:
  // The suffix captures the running flag at the moment of the call. In the expected lists exit and
  // abort events carry it while enter events do not, even between two states of a chain, so a
  // change in when the flag flips shows up as a text difference.
  void Record(StateMachine* m, const std::string& event) {
    EXPECT_EQ(m, machine);
    events_->push_back(event + (m->IsRunning() ? " (running)" : ""));
  }
  // Borrowed, so the vector has to outlive the delegate. The fixture ensures this by declaring
  // events_ before delegate_.
  Events* events_;
};

// A state whose work completes when the test says so; records its hooks.
class AsyncState : public State {
 public:
  AsyncState(unsigned int id, const std::string& name, Events* events)
      : State(id, name), events_(events) {}

  // Stands in for the end of real asynchronous work. It does not check whether the machine still
  // listens, which lets tests send late or repeated reports on purpose. The tests expect the whole
  // reaction, up to the next state's StartWork, to be logged by the time it returns.
  void Complete(unsigned int code, const std::string& data) { FinishWork(code, Data(data)); }
  // Text of the data from the latest StartWork, overwritten on each entry, so a re-entered state
  // shows its newest round.
  std::string received;

 protected:
  void OnInit() override { events_->push_back(name() + " init"); }
  // The flag tells the two endings apart: false after the state's own report, true when the
  // machine stops it or is destroyed while it works.
  void OnCleanUp(bool cancelled) override {
    events_->push_back(name() + (cancelled ? " cleanup cancelled" : " cleanup"));
  }
  void StartWork(std::shared_ptr<void>&& data) override {
    received = Text(data);
    events_->push_back(name() + " work " + received);
  }

 private:
  Events* events_;
};

// A synchronous state that returns `code` with its name as data, recording
// the data it received.
std::shared_ptr<State> Sync(unsigned int id,
                            const std::string& name,
                            unsigned int code,
                            Events* events) {
  // Capturing by value copies the name and code, so the state can run after this function's
  // arguments are gone. The events pointer is copied too, but the vector behind it must stay
  // alive.
  return std::make_shared<State>(id, name, [=](std::shared_ptr<void>&& data) {
    events->push_back(name + " work " + Text(data));
    return MakeStateResult(code, Data(name));
  });
}

// A machine is local to a test body, so it is destroyed before the fixture's members. Events that
// its destruction causes therefore still find a live delegate and vector.
class StateMachineTest : public ::testing::Test {
 protected:
  // Repoints the shared delegate at the newest machine, so two machines from one fixture should
  // not report at the same time: the older one would fail the check in Record. The loops below
  // respect this by ending each machine with its iteration.
  std::unique_ptr<StateMachine> Make(bool allow_loop = false, bool with_delegate = true) {
    auto machine = CreateStateMachine("test", with_delegate ? &delegate_ : nullptr, allow_loop);
    delegate_.machine = machine.get();
    return machine;
  }
  // Counts accumulate until log_ is cleared, so an expected count covers all earlier calls in the
  // test that log that message.
  size_t Logged(const std::string& message) { return log_.CountStartingWith(message); }

  xqt::testing::LogCapture log_;
  Events events_;
  RecordingDelegate delegate_{&events_};
};

TEST_F(StateMachineTest, SynchronousChainRunsInsideStart) {
  auto machine = Make();
  auto a = Sync(1, "A", 1, &events_);
  auto b = Sync(2, "B", 7, &events_);
  // C is only a target and has no transition of its own, so its result ends the chain.
  auto c = Sync(3, "C", 0, &events_);
  ASSERT_TRUE(machine->AddTransition(a, 1, b));
  ASSERT_TRUE(machine->AddTransition(b, 7, c));
  ASSERT_TRUE(machine->SetInitState(a));
  EXPECT_TRUE(machine->Start(Data("start")));
  EXPECT_FALSE(machine->IsRunning());
  // The result data of each state is what the next one receives.
  EXPECT_EQ(events_, (Events{"enter A start", "A work start", "exit A 1 A (running)", "enter B A",
                             "B work A", "exit B 7 B (running)", "enter C B", "C work B",
                             "exit C 0 C (running)"}));
  // A finished machine can be started again with its transitions and initial state intact. The
  // null payload reaches the first enter event as "-".
  events_.clear();
  EXPECT_TRUE(machine->Start(nullptr));
  EXPECT_EQ(events_.front(), "enter A -");
}

TEST_F(StateMachineTest, CodeTransitionThenOtherwiseThenStop) {
  // Code 1 matches the transition to B. Code 2 and the no-state code match nothing and fall to E
  // when an otherwise state exists; without one the machine stops after A's exit.
  struct Case {
    unsigned int code;
    bool with_otherwise;
    const char* last;
  } cases[] = {
      {1, true, "B work A"},
      {2, true, "E work A"},
      {kNoState, true, "E work A"},
      {2, false, "exit A 2 A (running)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.with_otherwise ? " otherwise" : ""));
    events_.clear();
    auto machine = Make();
    auto a = Sync(1, "A", c.code, &events_);
    auto b = Sync(2, "B", 0, &events_);
    auto e = Sync(3, "E", 0, &events_);
    // The four-argument form registers the target for code 1 and the otherwise state in one call.
    if (c.with_otherwise)
      ASSERT_TRUE(machine->AddTransition(a, 1, b, e));
    else
      ASSERT_TRUE(machine->AddTransition(a, 1, b));
    ASSERT_TRUE(machine->AddTransition(b));
    ASSERT_TRUE(machine->AddTransition(e));
    ASSERT_TRUE(machine->SetInitState(a));
    ASSERT_TRUE(machine->Start(nullptr));
    EXPECT_FALSE(machine->IsRunning());
    // The chosen state is the one after A's exit; B and E end the chain.
    ASSERT_GE(events_.size(), 3u);
    EXPECT_EQ(events_[2], "exit A " + std::to_string(c.code) + " A (running)");
    // With code 2 and an otherwise state the log runs "enter A -", "A work -", "exit A 2 A
    // (running)", "enter E A", "E work A", so the chosen state's work is at index 4. Without a
    // successor the log ends at index 2, and reading index 4 would be out of range, hence the look
    // at the last event.
    if (c.with_otherwise || c.code == 1)
      EXPECT_EQ(events_[4], c.last);
    else
      EXPECT_EQ(events_.back(), c.last);
  }
}

TEST_F(StateMachineTest, RegistrationRules) {
  auto machine = Make();
  auto a = Sync(1, "A", 1, &events_);
  auto b = Sync(2, "B", 0, &events_);
  auto d = Sync(4, "D", 0, &events_);
  auto e = Sync(5, "E", 0, &events_);
  // Shares id 5 with E but is a different object, which is what the duplicate check is about.
  auto other_five = Sync(5, "F", 0, &events_);

  EXPECT_TRUE(machine->AddTransition(a, 1, b));
  // The first transition for a code wins.
  EXPECT_TRUE(machine->AddTransition(a, 1, d));
  // One otherwise state only, even the same one again.
  EXPECT_TRUE(machine->AddTransition(a, e));
  EXPECT_FALSE(machine->AddTransition(a, e));
  // Refused although B is not E: A already has its otherwise state, whichever one is offered next.
  // This is the second of the two messages counted below.
  EXPECT_FALSE(machine->AddTransition(a, 3, d, b));
  EXPECT_EQ(Logged("A state should only have one otherwise state, please check!"), 2u);
  // Another state object with a used id.
  EXPECT_FALSE(machine->AddTransition(other_five));
  // The duplicate id is caught on the target side too, not just on the source side.
  EXPECT_FALSE(machine->AddTransition(d, 1, other_five));
  EXPECT_EQ(Logged("Id duplicated, please check!"), 2u);
  // The same object again is fine.
  EXPECT_TRUE(machine->AddTransition(e));
  // Null states and the reserved id are refused.
  EXPECT_FALSE(machine->AddTransition(nullptr));
  EXPECT_FALSE(machine->AddTransition(nullptr, 1, b));
  EXPECT_FALSE(machine->SetInitState(nullptr));
  EXPECT_EQ(Logged("State is null, please check!"), 3u);
  // The reserved id is the value of kNoState, and it is refused as a source, as a target and as
  // the initial state, giving three messages.
  auto reserved = Sync(kNoState, "R", 0, &events_);
  EXPECT_FALSE(machine->AddTransition(reserved));
  EXPECT_FALSE(machine->AddTransition(a, 9, reserved));
  EXPECT_FALSE(machine->SetInitState(reserved));
  EXPECT_EQ(Logged("State id 16777215 is reserved, please check!"), 3u);
  // An empty `to` or the no-state code only registers `from`.
  EXPECT_TRUE(machine->AddTransition(d, 1, nullptr));
  EXPECT_TRUE(machine->AddTransition(d, kNoState, b));

  ASSERT_TRUE(machine->SetInitState(a));
  ASSERT_TRUE(machine->Start(nullptr));
  // Indexes 0 to 2 hold A's enter, work and exit. Had the second registration for code 1 replaced
  // the first, this entry would name D.
  EXPECT_EQ(events_[3], "enter B A");  // code 1 kept its first target
}

TEST_F(StateMachineTest, StartRequiresAnInitialState) {
  auto machine = Make();
  EXPECT_FALSE(machine->Start(nullptr));
  EXPECT_EQ(Logged("Should set init state id before start!"), 1u);
  // Stopping an idle machine is reported by the return value, with nothing to cancel or abort.
  EXPECT_FALSE(machine->Cancel());
  EXPECT_FALSE(machine->Abort(nullptr));
}

TEST_F(StateMachineTest, LoopDetection) {
  // Edges are accepted when they are added and the loop is reported by Start, which sees the
  // finished graph from the initial state. In the diamonds S4 is reached by two paths without
  // being its own ancestor, so merely meeting a state twice must not count as a loop. The pair S3
  // and S4 in the unreachable case does form a loop, but S1 cannot get there.
  struct Case {
    const char* name;
    std::vector<std::vector<unsigned>> edges;  // from, code, to (code 0: otherwise)
    bool loop;
  } cases[] = {
      {"A->B->A", {{1, 1, 2}, {2, 1, 1}}, true},
      {"A->A", {{1, 1, 1}}, true},
      {"otherwise back", {{1, 1, 2}, {2, 0, 1}}, true},
      {"diamond", {{1, 1, 2}, {1, 2, 3}, {2, 1, 4}, {3, 1, 4}}, false},
      {"diamond by otherwise", {{1, 1, 2}, {1, 0, 3}, {2, 1, 4}, {3, 1, 4}}, false},
      {"loop not reachable", {{1, 1, 2}, {3, 1, 4}, {4, 1, 3}}, false},
      {"deep loop", {{1, 1, 2}, {2, 1, 3}, {3, 1, 4}, {4, 2, 2}}, true},
  };
  for (const Case& c : cases) {
    for (bool allow_loop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (allow_loop ? " allowed" : ""));
      log_.Clear();
      // A machine that was started in the previous round was destroyed with S1 still working,
      // which logs a cancelled cleanup. Without this the emptiness check for a refused start would
      // see old events.
      events_.clear();
      auto machine = Make(allow_loop);
      std::vector<std::shared_ptr<AsyncState>> states;
      // Ids run from 1 to 4 and sit at index id - 1, which is how the edge table finds them.
      for (unsigned id = 1; id <= 4; ++id)
        states.push_back(std::make_shared<AsyncState>(id, "S" + std::to_string(id), &events_));
      for (const auto& edge : c.edges) {
        auto from = states[edge[0] - 1];
        auto to = states[edge[2] - 1];
        // Zero in the table selects the otherwise form, so these cases cannot express a transition
        // for result code 0.
        ASSERT_TRUE(edge[1] == 0 ? machine->AddTransition(from, to)
                                 : machine->AddTransition(from, edge[1], to));
      }
      ASSERT_TRUE(machine->SetInitState(states[0]));
      bool refused = c.loop && !allow_loop;
      EXPECT_EQ(machine->Start(nullptr), !refused);
      // The states never complete here, so an accepted start stays in S1 and an allowed loop
      // cannot spin.
      EXPECT_EQ(machine->IsRunning(), !refused);
      EXPECT_EQ(Logged("Has loop in state chain, please check!"), refused ? 1u : 0u);
      // Refusal has to come before the first delegate call or state hook, leaving no half-entered
      // state behind.
      EXPECT_EQ(events_.empty(), refused);
    }
  }
}

TEST_F(StateMachineTest, AsynchronousStatesAndTheDelegateOrder) {
  auto machine = Make();
  auto a = std::make_shared<AsyncState>(1, "A", &events_);
  auto b = std::make_shared<AsyncState>(2, "B", &events_);
  ASSERT_TRUE(machine->AddTransition(a, 1, b));
  ASSERT_TRUE(machine->SetInitState(a));
  ASSERT_TRUE(machine->Start(Data("go")));
  EXPECT_TRUE(machine->IsRunning());
  // The delegate hears of the entry before the state initialises, and initialisation comes before
  // work.
  EXPECT_EQ(events_, (Events{"enter A go", "A init", "A work go"}));

  // A second start, or a new initial state, while A works is refused.
  EXPECT_FALSE(machine->Start(nullptr));
  EXPECT_EQ(Logged("Already running, should call cancel before new start!"), 1u);
  EXPECT_FALSE(machine->SetInitState(b));
  EXPECT_EQ(Logged("Already running, should set init state before start!"), 1u);

  events_.clear();
  // Code 1 leads to B, so this one call cleans up A, reports its exit and starts B with the same
  // data. Cleanup precedes the exit event.
  a->Complete(1, "from A");
  EXPECT_EQ(events_, (Events{"A cleanup", "exit A 1 from A (running)", "enter B from A", "B init",
                             "B work from A"}));
  EXPECT_TRUE(machine->IsRunning());

  events_.clear();
  b->Complete(3, "end");
  EXPECT_EQ(events_, (Events{"B cleanup", "exit B 3 end (running)"}));
  EXPECT_FALSE(machine->IsRunning());
  // A report to an idle machine, or from a state that already reported, is
  // ignored.
  events_.clear();
  // Each late call still runs the state's own cleanup hook. What must be absent is an exit event,
  // and for A also a new entry of B, although code 1 has a transition to it.
  b->Complete(1, "late");
  a->Complete(1, "late");
  EXPECT_EQ(events_, (Events{"B cleanup", "A cleanup"}));
}

TEST_F(StateMachineTest, AbortAndCancelWithADelegate) {
  auto machine = Make();
  auto a = std::make_shared<AsyncState>(1, "A", &events_);
  auto b = std::make_shared<AsyncState>(2, "B", &events_);
  ASSERT_TRUE(machine->AddTransition(a, 1, b));
  ASSERT_TRUE(machine->SetInitState(a));

  ASSERT_TRUE(machine->Start(nullptr));
  events_.clear();
  EXPECT_TRUE(machine->Abort(Data("why")));
  // The state is cancelled first and the delegate told afterwards, while the machine still counts
  // as running.
  EXPECT_EQ(events_, (Events{"A cleanup cancelled", "abort A why (running)"}));
  EXPECT_FALSE(machine->IsRunning());
  EXPECT_FALSE(machine->Abort(nullptr));
  // The cancelled state may still finish; the idle machine ignores it.
  events_.clear();
  a->Complete(1, "late");
  EXPECT_EQ(events_, (Events{"A cleanup"}));

  ASSERT_TRUE(machine->Start(nullptr));
  events_.clear();
  EXPECT_TRUE(machine->Cancel());
  // Unlike Abort, Cancel makes no delegate call; the state's cancelled cleanup is the sole trace.
  EXPECT_EQ(events_, (Events{"A cleanup cancelled"}));
  EXPECT_FALSE(machine->IsRunning());
  EXPECT_FALSE(machine->Cancel());
  // Cancelled, then started again: the state's report counts once more.
  ASSERT_TRUE(machine->Start(nullptr));
  events_.clear();
  a->Complete(1, "again");
  // Index 2 follows A's cleanup and exit, so the report was accepted and moved the machine on to
  // B.
  EXPECT_EQ(events_[2], "enter B again");
}

// Both stops return true and leave the machine idle, but the state's cleanup hook is not called.
// The log is cleared after the first Start, so the expected list holds just the init and work of
// the second one.
TEST_F(StateMachineTest, WithoutADelegateStoppingDoesNotCancelTheState) {
  auto machine = Make(false, false);
  auto a = std::make_shared<AsyncState>(1, "A", &events_);
  ASSERT_TRUE(machine->SetInitState(a));
  ASSERT_TRUE(machine->Start(nullptr));
  events_.clear();
  EXPECT_TRUE(machine->Abort(nullptr));
  EXPECT_FALSE(machine->IsRunning());
  ASSERT_TRUE(machine->Start(nullptr));
  EXPECT_TRUE(machine->Cancel());
  EXPECT_EQ(events_, (Events{"A init", "A work -"}));
}

TEST_F(StateMachineTest, DestroyingTheMachineCancelsAndLateReportsReachNobody) {
  // The states are owned outside the inner scope so that A survives the machine and can report
  // after it is gone.
  auto a = std::make_shared<AsyncState>(1, "A", &events_);
  auto b = std::make_shared<AsyncState>(2, "B", &events_);
  {
    auto machine = Make();
    ASSERT_TRUE(machine->AddTransition(a, 1, b));
    ASSERT_TRUE(machine->SetInitState(a));
    ASSERT_TRUE(machine->Start(nullptr));
    // Cleared as the last step of the scope, so what is logged next comes from the machine's
    // destruction.
    events_.clear();
  }
  EXPECT_EQ(events_, (Events{"A cleanup cancelled"}));
  events_.clear();
  a->Complete(1, "late");
  EXPECT_EQ(events_, (Events{"A cleanup"}));
}

TEST_F(StateMachineTest, WorkFunctionWithInitParams) {
  auto machine = Make();
  auto params = Data("params");
  // This constructor form keeps init parameters with the state and hands them to the function
  // beside the data of the current entry. "params" and "in" differ so that swapped arguments would
  // show.
  auto a = std::make_shared<State>(1, "A", params,
                                   [&](std::shared_ptr<void> init, std::shared_ptr<void>&& data) {
                                     events_.push_back("A work " + Text(init) + " " + Text(data));
                                     return State::Result(0, Data("done"));
                                   });
  // Setting the initial state is enough to run a single state; no AddTransition call is needed.
  ASSERT_TRUE(machine->SetInitState(a));
  ASSERT_TRUE(machine->Start(Data("in")));
  EXPECT_EQ(events_, (Events{"enter A in", "A work params in", "exit A 0 done (running)"}));
  EXPECT_EQ(a->id(), 1u);
  EXPECT_EQ(a->name(), "A");
  State::Result defaults = MakeStateResult();
  EXPECT_EQ(defaults.code, kNoState);
  EXPECT_EQ(defaults.data, nullptr);
}

// With neither a work function nor an override, the base class logs a message and reports no
// result, so the machine stays in the state until it is cancelled.
TEST_F(StateMachineTest, StateWithoutWorkNeverFinishes) {
  auto machine = Make();
  auto idle = std::make_shared<State>(1, "idle");
  ASSERT_TRUE(machine->SetInitState(idle));
  ASSERT_TRUE(machine->Start(nullptr));
  EXPECT_EQ(Logged("Subclass should override this fun!"), 1u);
  EXPECT_TRUE(machine->IsRunning());
  EXPECT_TRUE(machine->Cancel());
}

// With loops allowed, a state that its own report enters again keeps its
// link to the machine, so its next report is heard.
TEST_F(StateMachineTest, StateReenteredByItsOwnReportKeepsReporting) {
  // Loops have to be allowed here, since Start would refuse the transition from A to itself.
  auto machine = Make(true);
  auto a = std::make_shared<AsyncState>(1, "A", &events_);
  auto b = std::make_shared<AsyncState>(2, "B", &events_);
  ASSERT_TRUE(machine->AddTransition(a, 1, a));
  ASSERT_TRUE(machine->AddTransition(a, 2, b));
  ASSERT_TRUE(machine->SetInitState(a));
  ASSERT_TRUE(machine->Start(nullptr));
  a->Complete(1, "round 1");
  EXPECT_EQ(a->received, "round 1");
  // This is the decisive round: the first report was sent before any re-entry, the second comes
  // from a state entered during its own report.
  a->Complete(1, "round 2");
  EXPECT_EQ(a->received, "round 2");
  events_.clear();
  a->Complete(2, "leave");
  EXPECT_EQ(events_.back(), "B work leave");
  EXPECT_TRUE(machine->IsRunning());
}

TEST_F(StateMachineTest, StatesCopyTheirSettings) {
  auto params = Data("p");
  State original(7, "orig", params, [](std::shared_ptr<void>, std::shared_ptr<void>&&) {
    return MakeStateResult(3, nullptr);
  });
  // Copied before either object has joined a machine, so this covers id, name and work function,
  // not a running state.
  auto copy = std::make_shared<State>(original);
  EXPECT_EQ(copy->id(), 7u);
  EXPECT_EQ(copy->name(), "orig");
  auto machine = Make();
  ASSERT_TRUE(machine->SetInitState(copy));
  ASSERT_TRUE(machine->Start(nullptr));
  // An exit with code 3 shows that the copied function ran, because a state without one would
  // never finish. The "-" is its null result data.
  EXPECT_EQ(events_.back(), "exit orig 3 - (running)");
}

}  // namespace
