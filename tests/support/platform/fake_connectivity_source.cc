/*
 * Lets a test play the part of the platform's connectivity source. The installed factory makes
 * fakes that share one controller, which holds the answers, the change callback and the counters
 * under a single lock. Start puts the callback into the controller, Fire runs it on the caller's
 * thread, and Stop waits until no callback is running before it clears it.
 */
#include "tests/support/platform/fake_connectivity_source.h"

#include <utility>

namespace xqt::testing {

class FakeConnectivitySource final : public platform::ConnectivitySource {
 public:
  explicit FakeConnectivitySource(std::shared_ptr<FakeConnectivityController> controller)
      : controller_(std::move(controller)) {
    std::lock_guard<std::mutex> guard(controller_->lock_);
    ++controller_->made_;
  }
  FakeConnectivitySource(const FakeConnectivitySource&) = delete;
  FakeConnectivitySource& operator=(const FakeConnectivitySource&) = delete;
  ~FakeConnectivitySource() override {
    {
      std::lock_guard<std::mutex> guard(controller_->lock_);
      ++controller_->freed_;
      // Read before Stop, which resets started_ and would hide that the owner never stopped the
      // source.
      if (started_)
        ++controller_->freed_while_started_;  // the owner's fault, recorded
    }
    Stop();
  }

  bool Start(ChangeCallback on_change) override {
    std::lock_guard<std::mutex> guard(controller_->lock_);
    if (started_ || controller_->refuse_start)
      return false;
    started_ = true;
    controller_->on_change_ = std::move(on_change);
    return true;
  }

  void Stop() override {
    std::unique_lock<std::mutex> guard(controller_->lock_);
    // After this wait no callback is running, so the owner may free what the callback uses. A
    // callback must not itself call Stop or Fire: both would wait for firing_ to clear, which
    // happens only after the callback returns.
    controller_->idle_.wait(guard, [this] { return !controller_->firing_; });
    controller_->on_change_ = nullptr;
    started_ = false;
  }

  std::optional<bool> IsConnected() override {
    std::lock_guard<std::mutex> guard(controller_->lock_);
    return controller_->connected_;
  }

  std::optional<int32_t> Connectivity() override {
    std::lock_guard<std::mutex> guard(controller_->lock_);
    ++controller_->connectivity_asked_;
    return controller_->connectivity_;
  }

 private:
  std::shared_ptr<FakeConnectivityController> controller_;
  bool started_ = false;  // guarded by the controller's lock
};

void FakeConnectivityController::Install(
    const std::shared_ptr<FakeConnectivityController>& controller) {
  // The factory holds a share of the controller and each fake takes its own, so the controller
  // outlives them even if the test drops its pointer.
  platform::SetConnectivitySourceFactoryForTesting(
      [controller] { return std::make_unique<FakeConnectivitySource>(controller); });
}

void FakeConnectivityController::Uninstall() {
  platform::SetConnectivitySourceFactoryForTesting(nullptr);
}

void FakeConnectivityController::SetConnected(std::optional<bool> connected) {
  std::lock_guard<std::mutex> guard(lock_);
  connected_ = connected;
}

void FakeConnectivityController::SetConnectivity(std::optional<int32_t> flags) {
  std::lock_guard<std::mutex> guard(lock_);
  connectivity_ = flags;
}

int FakeConnectivityController::connectivity_asked() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connectivity_asked_;
}

bool FakeConnectivityController::Change(std::optional<bool> connected) {
  // Stored before the callback runs, so that a callback asking IsConnected finds the new answer.
  // It stays stored even when no fake is started and the result is false.
  SetConnected(connected);
  return Fire();
}

bool FakeConnectivityController::Fire() {
  platform::ConnectivitySource::ChangeCallback callback;
  {
    std::unique_lock<std::mutex> guard(lock_);
    // One callback at a time, as a real source's single thread gives them.
    idle_.wait(guard, [this] { return !firing_; });
    if (!on_change_)
      return false;
    firing_ = true;
    // Copied so that it can run without the lock; a callback that calls IsConnected or
    // Connectivity would otherwise deadlock on it. firing_ keeps Stop and other Fires waiting
    // meanwhile.
    callback = on_change_;
  }
  callback();
  {
    std::lock_guard<std::mutex> guard(lock_);
    firing_ = false;
  }
  // Stop and Fire wait on the same condition. Waking one waiter could pick a Stop, which notifies
  // nobody, and leave a waiting Fire asleep.
  idle_.notify_all();
  return true;
}

bool FakeConnectivityController::started() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<bool>(on_change_);
}

int FakeConnectivityController::sources_made() const {
  std::lock_guard<std::mutex> guard(lock_);
  return made_;
}

int FakeConnectivityController::sources_freed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return freed_;
}

int FakeConnectivityController::freed_while_started() const {
  std::lock_guard<std::mutex> guard(lock_);
  return freed_while_started_;
}

}  // namespace xqt::testing
