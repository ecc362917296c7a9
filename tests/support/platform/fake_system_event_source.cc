/*
 * Feeds made-up power, lid and session notices to the code that listens for system events. Sleep,
 * Wake, Lid and Session each build a notice and pass it to Fire, which hands it to the sink that a
 * started fake stored in the shared FakeSystemEvents. The lock guards that state, and firing_ lets
 * one sink call run at a time.
 */
#include "tests/support/platform/fake_system_event_source.h"

#include <cstring>
#include <utility>

namespace xqt::testing {

class FakeSystemEventSource final : public platform::SystemEventSource {
 public:
  explicit FakeSystemEventSource(std::shared_ptr<FakeSystemEvents> events)
      : events_(std::move(events)) {
    std::lock_guard<std::mutex> guard(events_->lock_);
    ++events_->made_;
  }
  FakeSystemEventSource(const FakeSystemEventSource&) = delete;
  FakeSystemEventSource& operator=(const FakeSystemEventSource&) = delete;
  ~FakeSystemEventSource() override { Stop(); }

  bool Start(Sink sink) override {
    std::lock_guard<std::mutex> guard(events_->lock_);
    if (started_ || events_->refuse_start)
      return false;
    started_ = true;
    events_->sink_ = std::move(sink);
    return true;
  }

  void Stop() override {
    std::unique_lock<std::mutex> guard(events_->lock_);
    // Waits out a running sink call, so none is in progress once Stop returns. A sink that called
    // Stop would therefore wait for itself.
    events_->idle_.wait(guard, [this] { return !events_->firing_; });
    // A fake whose Start was refused never stored a sink, so it must not clear the one another
    // fake may have set.
    if (started_)
      events_->sink_ = nullptr;
    started_ = false;
  }

 private:
  std::shared_ptr<FakeSystemEvents> events_;
  bool started_ = false;  // guarded by the controller's lock
};

void FakeSystemEvents::Install(const std::shared_ptr<FakeSystemEvents>& events) {
  platform::SetSystemEventSourceFactoryForTesting(
      [events] { return std::make_unique<FakeSystemEventSource>(events); });
}

void FakeSystemEvents::Uninstall() {
  platform::SetSystemEventSourceFactoryForTesting(nullptr);
}

bool FakeSystemEvents::Fire(const platform::SystemNotice& notice) {
  platform::SystemEventSource::Sink sink;
  {
    std::unique_lock<std::mutex> guard(lock_);
    idle_.wait(guard, [this] { return !firing_; });
    if (!sink_)
      return false;
    firing_ = true;
    // The copy runs outside the lock, so the sink may call started or sources_made, which take it.
    sink = sink_;
  }
  sink(notice);
  {
    std::lock_guard<std::mutex> guard(lock_);
    firing_ = false;
  }
  idle_.notify_all();
  return true;
}

bool FakeSystemEvents::Sleep() {
  return Fire({platform::SystemNoticeKind::kPower,
               static_cast<uint32_t>(platform::PowerCode::kSuspend), std::string()});
}

bool FakeSystemEvents::Wake() {
  return Fire({platform::SystemNoticeKind::kPower,
               static_cast<uint32_t>(platform::PowerCode::kResumeAutomatic), std::string()});
}

bool FakeSystemEvents::Lid(bool open) {
  // The setting's data is four bytes in the machine's own order: an open lid gives 01 00 00 00 on
  // a little-endian machine, a closed one four zero bytes.
  uint32_t value = open ? 1 : 0;
  std::string data(sizeof(value), '\0');
  std::memcpy(&data[0], &value, sizeof(value));
  return Fire({platform::SystemNoticeKind::kPower,
               static_cast<uint32_t>(platform::PowerCode::kSettingChange),
               platform::MakePowerSettingRecord(platform::kLidSwitchSettingId, data)});
}

bool FakeSystemEvents::Session(platform::SessionCode code) {
  return Fire({platform::SystemNoticeKind::kSession, static_cast<uint32_t>(code), std::string()});
}

bool FakeSystemEvents::started() const {
  std::lock_guard<std::mutex> guard(lock_);
  // The stored sink itself marks the started state: Start sets it and Stop clears it.
  return static_cast<bool>(sink_);
}

int FakeSystemEvents::sources_made() const {
  std::lock_guard<std::mutex> guard(lock_);
  return made_;
}

}  // namespace xqt::testing
