/*
 * Gives the application a handle that forwards to a shared StateMachineImpl. Each operation takes
 * impl_ into a local, tests it and calls through it, so without an implementation the answer is
 * false. The AddTransition overloads all end in the same four-argument call, with kNoState and
 * null standing for the parts a caller leaves out.
 */
#include "common/statemachine/state_machine_wrapper.h"

#include "common/statemachine/state_machine_impl.h"

namespace base::statemachine {

StateMachine::StateMachine() = default;
StateMachine::~StateMachine() = default;

// Passes this as the machine, so delegate calls carry the wrapper and not the implementation
// behind it.
StateMachineWrapper::StateMachineWrapper(const std::string& name,
                                         Delegate* delegate,
                                         bool allow_loop)
    : impl_(std::make_shared<StateMachineImpl>(this, name, delegate, allow_loop)) {}

StateMachineWrapper::~StateMachineWrapper() {
  // Cancel comes before Reset because a running OnStateFinished can hold its own reference to the
  // implementation. Dropping ours would not end the run, while clearing its current state makes
  // later reports return at once.
  if (auto impl = impl_.Get())
    impl->Cancel();
  impl_.Reset();
}

// Registers a state with no way out of it: whatever code it finishes with ends the chain, unless
// transitions are added later.
bool StateMachineWrapper::AddTransition(std::shared_ptr<State> state) {
  auto impl = impl_.Get();
  return impl && impl->AddTransition(std::move(state), kNoState, nullptr, nullptr);
}

bool StateMachineWrapper::AddTransition(std::shared_ptr<State> from,
                                        unsigned int code,
                                        std::shared_ptr<State> to,
                                        std::shared_ptr<State> otherwise) {
  // One local serves both the test and the call, so they act on the same object.
  auto impl = impl_.Get();
  return impl && impl->AddTransition(std::move(from), code, std::move(to), std::move(otherwise));
}

// Leaves any otherwise already set for the state untouched, so further codes can be added after
// it.
bool StateMachineWrapper::AddTransition(std::shared_ptr<State> from,
                                        unsigned int code,
                                        std::shared_ptr<State> to) {
  auto impl = impl_.Get();
  return impl && impl->AddTransition(std::move(from), code, std::move(to), nullptr);
}

// kNoState as the code skips the transition step, so only the fallback is set. It fails when from
// already has one.
bool StateMachineWrapper::AddTransition(std::shared_ptr<State> from,
                                        std::shared_ptr<State> otherwise) {
  auto impl = impl_.Get();
  return impl && impl->AddTransition(std::move(from), kNoState, nullptr, std::move(otherwise));
}

bool StateMachineWrapper::SetInitState(std::shared_ptr<State> state) {
  auto impl = impl_.Get();
  return impl && impl->SetInitState(std::move(state));
}

bool StateMachineWrapper::Start(std::shared_ptr<void> data) {
  auto impl = impl_.Get();
  return impl && impl->Start(std::move(data));
}

bool StateMachineWrapper::IsRunning() {
  auto impl = impl_.Get();
  return impl && impl->IsRunning();
}

// False when nothing is running. data goes to the delegate's WillAbort.
bool StateMachineWrapper::Abort(std::shared_ptr<void> data) {
  auto impl = impl_.Get();
  return impl && impl->Abort(std::move(data));
}

bool StateMachineWrapper::Cancel() {
  auto impl = impl_.Get();
  return impl && impl->Cancel();
}

// The caller owns the result but keeps ownership of delegate, which must outlive the machine's
// callbacks.
std::unique_ptr<StateMachine> CreateStateMachine(const std::string& name,
                                                 StateMachine::Delegate* delegate,
                                                 bool allow_loop) {
  return std::make_unique<StateMachineWrapper>(name, delegate, allow_loop);
}

}  // namespace base::statemachine
