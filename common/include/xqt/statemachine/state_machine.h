// States joined by result-code transitions, run one after another.
#ifndef XQT_STATEMACHINE_STATE_MACHINE_H_
#define XQT_STATEMACHINE_STATE_MACHINE_H_

#include <functional>
#include <memory>
#include <string>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"

namespace base::statemachine {

// The id that names no state: the initial or current state of an idle
// machine, an absent otherwise state, and the result code that selects no
// code transition. No state may use it.
constexpr unsigned int kNoState = 0xffffff;

// A StateMachine runs a chain of states: it enters the initial state, and
// each time the current state reports a result code it moves to the state
// registered for that code, else to the state's otherwise state, else stops.
// Unless made with loops allowed it refuses to start when a loop is
// reachable from the initial state.
//
// The machine has no thread and no lock: every step runs synchronously on the
// thread that calls Start or on which a state reports, so all calls, and all
// state reports, come from one thread at a time. A chain of synchronous
// states runs to its end inside Start.
class XQT_EXPORT StateMachine {
 public:
  // Receives the reports of the states it runs.
  class XQT_EXPORT Client : public base::support_weak_shared_from_this<Client> {
   public:
    virtual ~Client();
    virtual void OnStateFinished(unsigned int code, std::shared_ptr<void>&& data) = 0;
  };

  // One step. Either give it a work function (it then finishes as soon as
  // the function returns), or derive from it, override StartWork and call
  // FinishWork when the work completes. Always held by std::shared_ptr.
  class XQT_EXPORT State : public base::support_weak_shared_from_this<State> {
   public:
    struct XQT_EXPORT Result {
      Result() = default;
      Result(unsigned int result_code, std::shared_ptr<void>&& result_data)
          : code(result_code), data(std::move(result_data)) {}
      Result(const Result&) = default;
      Result(Result&&) = default;
      Result& operator=(const Result&) = default;
      Result& operator=(Result&&) = default;

      unsigned int code = kNoState;
      std::shared_ptr<void> data;
    };

    using Work1 = std::function<Result(std::shared_ptr<void>&&)>;
    using Work2 = std::function<Result(std::shared_ptr<void>, std::shared_ptr<void>&&)>;

    State(unsigned int id, const std::string& name);
    State(unsigned int id, const std::string& name, Work1 work);
    // `work` receives a copy of `init_params` and the entering data.
    State(unsigned int id, const std::string& name, std::shared_ptr<void> init_params, Work2 work);
    // Copies everything but the weak self reference.
    State(const State& other);
    State& operator=(const State& other);
    virtual ~State();

    unsigned int id() const { return id_; }
    std::string name() const { return name_; }

    // Called by the machine: remembers it, then OnInit and StartWork.
    void Work(std::weak_ptr<Client> client, std::shared_ptr<void>&& data);
    // Runs OnCleanUp(true). The machine link stays, so a later FinishWork
    // still reports (and an idle machine ignores it).
    virtual void Cancel();

   protected:
    virtual void OnInit();
    virtual void OnCleanUp(bool cancelled);
    // Runs the work function and finishes with its result; without one logs
    // "Subclass should override this fun!" and never finishes.
    virtual void StartWork(std::shared_ptr<void>&& data);
    // Runs OnCleanUp(false), then reports to the machine that entered this
    // state, if it still exists.
    void FinishWork(unsigned int code, std::shared_ptr<void> data);
    const std::shared_ptr<void>& init_params() const { return init_params_; }

   private:
    unsigned int id_;
    std::string name_;
    Work1 work1_;
    Work2 work2_;
    std::shared_ptr<void> init_params_;
    std::weak_ptr<Client> client_;
    // Counts entries, so a report does not drop the link of an entry made
    // while it was being handled.
    unsigned long long entries_ = 0;
  };

  // Hears every entry, exit and abort, on the thread of the step. Every
  // operation has an empty default.
  class XQT_EXPORT Delegate {
   public:
    virtual ~Delegate();
    virtual void WillEnterState(StateMachine* machine,
                                std::shared_ptr<State> state,
                                std::shared_ptr<void> data);
    virtual void WillExitState(StateMachine* machine,
                               unsigned int code,
                               std::shared_ptr<State> state,
                               std::shared_ptr<void> data);
    virtual void WillAbort(StateMachine* machine,
                           std::shared_ptr<State> state,
                           std::shared_ptr<void> data);
  };

  StateMachine();
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;
  // Cancels the machine.
  virtual ~StateMachine();

  // Each registers `from` (and the other states given). A state id may be
  // used by one state object only, never kNoState; a null `from` is refused.
  // The first transition registered for a code wins; a second otherwise
  // state is refused.
  virtual bool AddTransition(std::shared_ptr<State> state) = 0;
  virtual bool AddTransition(std::shared_ptr<State> from,
                             unsigned int code,
                             std::shared_ptr<State> to,
                             std::shared_ptr<State> otherwise) = 0;
  virtual bool AddTransition(std::shared_ptr<State> from,
                             unsigned int code,
                             std::shared_ptr<State> to) = 0;
  virtual bool AddTransition(std::shared_ptr<State> from, std::shared_ptr<State> otherwise) = 0;
  // Registers the state and makes it the initial one; refused while running
  // or for a null state.
  virtual bool SetInitState(std::shared_ptr<State> state) = 0;
  // Enters the initial state with `data`.
  virtual bool Start(std::shared_ptr<void> data) = 0;
  virtual bool IsRunning() = 0;
  // Stops the machine; with a delegate, the current state is cancelled and
  // the delegate told WillAbort. False when idle.
  virtual bool Abort(std::shared_ptr<void> data) = 0;
  // Stops the machine; with a delegate, the current state is cancelled.
  // False when idle.
  virtual bool Cancel() = 0;
};

XQT_EXPORT StateMachine::State::Result MakeStateResult();
XQT_EXPORT StateMachine::State::Result MakeStateResult(unsigned int code,
                                                       std::shared_ptr<void>&& data);

// `delegate` may be null and must outlive the machine; `allow_loop` skips the
// loop check of Start.
XQT_EXPORT std::unique_ptr<StateMachine> CreateStateMachine(const std::string& name,
                                                            StateMachine::Delegate* delegate,
                                                            bool allow_loop);

}  // namespace base::statemachine

#endif  // XQT_STATEMACHINE_STATE_MACHINE_H_
