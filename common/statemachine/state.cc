/*
 * Runs a single state and reports its outcome to the machine's client. Work records the client,
 * then OnInit and StartWork follow; StartWork calls the callable the state was built with and
 * hands its result to FinishWork, which cleans up and reports. The client is held weakly, so if it
 * is gone the result is dropped.
 */
#include "xqt/log/logging.h"
#include "xqt/statemachine/state_machine.h"

namespace base::statemachine {

StateMachine::Client::~Client() = default;

StateMachine::Delegate::~Delegate() = default;
void StateMachine::Delegate::WillEnterState(StateMachine*,
                                            std::shared_ptr<State>,
                                            std::shared_ptr<void>) {}
void StateMachine::Delegate::WillExitState(StateMachine*,
                                           unsigned int,
                                           std::shared_ptr<State>,
                                           std::shared_ptr<void>) {}
void StateMachine::Delegate::WillAbort(StateMachine*,
                                       std::shared_ptr<State>,
                                       std::shared_ptr<void>) {}

StateMachine::State::Result MakeStateResult() {
  return StateMachine::State::Result();
}

StateMachine::State::Result MakeStateResult(unsigned int code, std::shared_ptr<void>&& data) {
  return StateMachine::State::Result(code, std::move(data));
}

StateMachine::State::State(unsigned int id, const std::string& name) : id_(id), name_(name) {}

StateMachine::State::State(unsigned int id, const std::string& name, Work1 work)
    : id_(id), name_(name), work1_(std::move(work)) {}

StateMachine::State::State(unsigned int id,
                           const std::string& name,
                           std::shared_ptr<void> init_params,
                           Work2 work)
    : id_(id), name_(name), work2_(std::move(work)), init_params_(std::move(init_params)) {}

// The shared-from-this base starts fresh, so the copy is not tied to the original's owner.
// entries_ is not copied, as it counts entries into one object; init_params_ is a shared pointer,
// so both states refer to the same parameters.
StateMachine::State::State(const State& other)
    : support_weak_shared_from_this<State>(),
      id_(other.id_),
      name_(other.name_),
      work1_(other.work1_),
      work2_(other.work2_),
      init_params_(other.init_params_),
      client_(other.client_) {}

StateMachine::State& StateMachine::State::operator=(const State& other) {
  if (this != &other) {
    id_ = other.id_;
    name_ = other.name_;
    work1_ = other.work1_;
    work2_ = other.work2_;
    init_params_ = other.init_params_;
    client_ = other.client_;
  }
  return *this;
}

StateMachine::State::~State() = default;

void StateMachine::State::Work(std::weak_ptr<Client> client, std::shared_ptr<void>&& data) {
  client_ = std::move(client);
  // Counted before any work runs, because a callable finishes within this call and FinishWork
  // compares the count.
  ++entries_;
  OnInit();
  StartWork(std::move(data));
}

// True marks a cancelled state, where FinishWork passes false. Nothing is reported to the client
// from here.
void StateMachine::State::Cancel() {
  OnCleanUp(true);
}

void StateMachine::State::OnInit() {}

void StateMachine::State::OnCleanUp(bool) {}

void StateMachine::State::StartWork(std::shared_ptr<void>&& data) {
  Result result;
  if (work1_) {
    result = work1_(std::move(data));
  } else if (work2_) {
    result = work2_(init_params_, std::move(data));
  } else {
    XQT_LOG(1) << "Subclass should override this fun!";
    // With neither callable set the call ends without clean-up or a report.
    return;
  }
  FinishWork(result.code, std::move(result.data));
}

void StateMachine::State::FinishWork(unsigned int code, std::shared_ptr<void> data) {
  // Clean-up comes before the report, since the report may enter this state again and a later
  // clean-up would hit the new run.
  OnCleanUp(false);
  // The locked pointer keeps the client alive for the whole callback.
  std::shared_ptr<Client> client = client_.lock();
  if (!client)
    return;
  // If entries_ is 1 here and the client calls Work again during the report, it becomes 2 and the
  // link that Work just stored is kept.
  unsigned long long entry = entries_;
  client->OnStateFinished(code, std::move(data));
  // The link is dropped only when the report did not enter this state anew:
  // a state re-entered by an allowed loop keeps reporting to its machine.
  if (entries_ == entry)
    client_.reset();
}

}  // namespace base::statemachine
