// The StateMachine handed to the application.
#ifndef XQT_COMMON_STATEMACHINE_STATE_MACHINE_WRAPPER_H_
#define XQT_COMMON_STATEMACHINE_STATE_MACHINE_WRAPPER_H_

#include <memory>
#include <string>

#include "xqt/base/shared_ptr_holder.h"
#include "xqt/statemachine/state_machine.h"

namespace base::statemachine {

class StateMachineImpl;

// Forwards every operation to its StateMachineImpl; destroying it cancels
// the machine, so late reports of its states reach nobody.
class StateMachineWrapper : public StateMachine {
 public:
  StateMachineWrapper(const std::string& name, Delegate* delegate, bool allow_loop);
  ~StateMachineWrapper() override;

  bool AddTransition(std::shared_ptr<State> state) override;
  bool AddTransition(std::shared_ptr<State> from,
                     unsigned int code,
                     std::shared_ptr<State> to,
                     std::shared_ptr<State> otherwise) override;
  bool AddTransition(std::shared_ptr<State> from,
                     unsigned int code,
                     std::shared_ptr<State> to) override;
  bool AddTransition(std::shared_ptr<State> from, std::shared_ptr<State> otherwise) override;
  bool SetInitState(std::shared_ptr<State> state) override;
  bool Start(std::shared_ptr<void> data) override;
  bool IsRunning() override;
  bool Abort(std::shared_ptr<void> data) override;
  bool Cancel() override;

 private:
  base::SharedPtrHolder<StateMachineImpl> impl_;
};

}  // namespace base::statemachine

#endif  // XQT_COMMON_STATEMACHINE_STATE_MACHINE_WRAPPER_H_
