/*
 * Runs a chain of states one at a time, each known by its id. Start enters the initial state, and
 * EnterState tells the delegate and calls Work. The state answers through OnStateFinished, whose
 * code picks the next state to enter or leaves the machine idle. current_ is the only record of a
 * run: kNoState means idle, and every operation that depends on running tests it. The initial
 * state must be set before Start, while transitions may still be added during a run.
 */
#include "common/statemachine/state_machine_impl.h"

#include "xqt/log/logging.h"

namespace base::statemachine {

StateMachineImpl::StateMachineImpl(StateMachine* machine,
                                   const std::string& name,
                                   StateMachine::Delegate* delegate,
                                   bool allow_loop)
    : machine_(machine), name_(name), allow_loop_(allow_loop), delegate_(delegate) {}

StateMachineImpl::~StateMachineImpl() = default;

// Registers a state under its id. Giving the same object again is fine, but a second object with a
// used id is refused, so an id stands for one object as long as the machine lives.
bool StateMachineImpl::EnsureStateInMap(const std::shared_ptr<State>& state) {
  if (!state) {
    XQT_LOG(1) << "State is null, please check!";
    return false;
  }
  if (state->id() == kNoState) {
    XQT_LOG(1) << "State id " << kNoState << " is reserved, please check!";
    return false;
  }
  auto found = states_.find(state->id());
  if (found == states_.end()) {
    states_[state->id()].state = state;
    return true;
  }
  if (found->second.state == state)
    return true;
  XQT_LOG(1) << "Id duplicated, please check!";
  return false;
}

bool StateMachineImpl::AddTransition(std::shared_ptr<State> from,
                                     unsigned int code,
                                     std::shared_ptr<State> to,
                                     std::shared_ptr<State> otherwise) {
  if (!EnsureStateInMap(from))
    return false;
  if (otherwise) {
    // A second otherwise is refused even when it is the same state. After (a, 1, b, c), a call
    // with (a, 2, d, c) returns false and code 2 is not added.
    if (states_[from->id()].otherwise != kNoState) {
      XQT_LOG(1) << "A state should only have one otherwise state, please check!";
      return false;
    }
    if (!EnsureStateInMap(otherwise))
      return false;
    states_[from->id()].otherwise = otherwise->id();
  }
  // kNoState cannot be used as a code: it marks a call that only registers the state or its
  // otherwise.
  if (code == kNoState || !to)
    return true;
  // The first target given for a code stays. A later one is ignored, and its state is not
  // registered by this call.
  if (states_[from->id()].transitions.count(code) != 0)
    return true;
  if (!EnsureStateInMap(to))
    return false;
  states_[from->id()].transitions[code] = to->id();
  return true;
}

bool StateMachineImpl::SetInitState(std::shared_ptr<State> state) {
  if (IsRunning()) {
    XQT_LOG(1) << "Already running, should set init state before start!";
    return false;
  }
  if (!EnsureStateInMap(state))
    return false;
  initial_ = state->id();
  return true;
}

// Depth-first walk in which path holds only the ids on the current route. With 1 to 2, 1 to 3, 2
// to 4 and 3 to 4, id 4 is erased after the visit through 2, so meeting it again through 3 is no
// loop. With 1 to 2 and 2 to 1, the second insert of 1 fails and gives true.
bool StateMachineImpl::HasLoop(unsigned int id, std::set<unsigned int>& path) const {
  if (!path.insert(id).second)
    return true;
  auto found = states_.find(id);
  if (found != states_.end()) {
    for (const auto& transition : found->second.transitions) {
      if (HasLoop(transition.second, path))
        return true;
    }
    if (found->second.otherwise != kNoState && HasLoop(found->second.otherwise, path))
      return true;
  }
  path.erase(id);
  return false;
}

bool StateMachineImpl::Start(std::shared_ptr<void> data) {
  if (IsRunning()) {
    XQT_LOG(1) << "Already running, should call cancel before new start!";
    return false;
  }
  auto initial = states_.find(initial_);
  if (initial_ == kNoState || initial == states_.end()) {
    XQT_LOG(1) << "Should set init state id before start!";
    return false;
  }
  // Checked at each Start because transitions may have been added since the last one. Only states
  // reachable from the initial one count.
  if (!allow_loop_) {
    std::set<unsigned int> path;
    if (HasLoop(initial_, path)) {
      XQT_LOG(1) << "Has loop in state chain, please check!";
      return false;
    }
  }
  // A copy: the map may change while the chain runs.
  std::shared_ptr<State> state = initial->second.state;
  // True says that the initial state was entered. If the states finish inside Work, the chain may
  // already be over when this returns.
  EnterState(state, std::move(data));
  return true;
}

void StateMachineImpl::EnterState(const std::shared_ptr<State>& state, std::shared_ptr<void> data) {
  if (delegate_)
    delegate_->WillEnterState(machine_, state, data);
  // Set before Work, so that a state finishing inside Work passes the running test in
  // OnStateFinished and is the one looked up there.
  current_ = state->id();
  state->Work(std::static_pointer_cast<StateMachine::Client>(shared_from_this()), std::move(data));
}

void StateMachineImpl::OnStateFinished(unsigned int code, std::shared_ptr<void>&& data) {
  // Drops reports that arrive after Stop. A report names no state: it is taken to come from
  // current_.
  if (!IsRunning())
    return;
  auto found = states_.find(current_);
  if (found == states_.end())
    return;
  // Kept alive until the next state has been entered.
  std::shared_ptr<State> finished = found->second.state;
  // Keeps this object alive if the delegate destroys the wrapper during a callback.
  std::shared_ptr<Client> self = shared_from_this();
  if (delegate_)
    delegate_->WillExitState(machine_, code, finished, data);
  // Cleared before the lookup, so a code that leads nowhere leaves the machine idle and ready for
  // another Start.
  current_ = kNoState;

  // Looked up again: the delegate may have added transitions.
  found = states_.find(finished->id());
  if (found == states_.end())
    return;
  unsigned int next = kNoState;
  // With code 1 leading to 20 and otherwise 30, code 1 gives 20 and code 5 gives 30. Without an
  // otherwise, code 5 gives kNoState and the chain ends.
  auto transition = found->second.transitions.find(code);
  if (transition != found->second.transitions.end())
    next = transition->second;
  else
    next = found->second.otherwise;
  auto next_entry = states_.find(next);
  if (next == kNoState || next_entry == states_.end())
    return;
  std::shared_ptr<State> next_state = next_entry->second.state;
  EnterState(next_state, std::move(data));
}

// Common end of Abort and Cancel. It returns false when idle, and it sends no WillExitState.
bool StateMachineImpl::Stop(bool abort, std::shared_ptr<void> data) {
  if (!IsRunning())
    return false;
  auto found = states_.find(current_);
  if (found == states_.end()) {
    XQT_LOG(1) << "Should never enter here, please check!";
    current_ = kNoState;
    return true;
  }
  std::shared_ptr<State> state = found->second.state;
  if (delegate_) {
    state->Cancel();
    if (abort)
      delegate_->WillAbort(machine_, state, data);
  }
  current_ = kNoState;
  return true;
}

bool StateMachineImpl::Abort(std::shared_ptr<void> data) {
  return Stop(true, std::move(data));
}

bool StateMachineImpl::Cancel() {
  // No data is needed, since only WillAbort would receive it.
  return Stop(false, nullptr);
}

}  // namespace base::statemachine
