// The machine behind StateMachineWrapper.
#ifndef XQT_COMMON_STATEMACHINE_STATE_MACHINE_IMPL_H_
#define XQT_COMMON_STATEMACHINE_STATE_MACHINE_IMPL_H_

#include <map>
#include <memory>
#include <set>
#include <string>

#include "xqt/statemachine/state_machine.h"

namespace base::statemachine {

// Made with std::make_shared so that the states it runs hold it weakly as
// their Client. No lock: see StateMachine.
class StateMachineImpl : public StateMachine::Client {
 public:
  using State = StateMachine::State;

  // machine and delegate are kept as plain pointers and not owned, so both must stay valid while
  // the machine can still call back. delegate may be null.
  StateMachineImpl(StateMachine* machine,
                   const std::string& name,
                   StateMachine::Delegate* delegate,
                   bool allow_loop);
  ~StateMachineImpl() override;

  bool AddTransition(std::shared_ptr<State> from,
                     unsigned int code,
                     std::shared_ptr<State> to,
                     std::shared_ptr<State> otherwise);
  bool SetInitState(std::shared_ptr<State> state);
  bool Start(std::shared_ptr<void> data);
  // False while WillEnterState runs, because current_ is set after it, and still true during
  // WillExitState.
  bool IsRunning() const { return current_ != kNoState; }
  bool Abort(std::shared_ptr<void> data);
  bool Cancel();

  void OnStateFinished(unsigned int code, std::shared_ptr<void>&& data) override;

 private:
  struct Entry {
    std::shared_ptr<State> state;
    std::map<unsigned int, unsigned int> transitions;  // code -> next state id
    // Next state for a code without an entry in transitions; kNoState when there is none.
    unsigned int otherwise = kNoState;
  };

  bool EnsureStateInMap(const std::shared_ptr<State>& state);
  bool HasLoop(unsigned int id, std::set<unsigned int>& path) const;
  void EnterState(const std::shared_ptr<State>& state, std::shared_ptr<void> data);
  bool Stop(bool abort, std::shared_ptr<void> data);

  // Only passed on to the delegate, to tell it which machine is calling.
  StateMachine* machine_;
  std::string name_;
  bool allow_loop_;
  StateMachine::Delegate* delegate_;
  // Not changed by a run, so the machine can be started again from the same state.
  unsigned int initial_ = kNoState;
  unsigned int current_ = kNoState;
  // Entries are added and never erased. They share ownership of the states, which therefore live
  // at least as long as the machine.
  std::map<unsigned int, Entry> states_;
};

}  // namespace base::statemachine

#endif  // XQT_COMMON_STATEMACHINE_STATE_MACHINE_IMPL_H_
