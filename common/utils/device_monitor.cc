// The device monitor: a worker thread woken by changes of the permission
// settings.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/utils/av_permission.h"
#include "platform/settings_store.h"
#include "xqt/log/logging.h"
#include "xqt/utils/device_info.h"
#include "xqt/utils/system.h"

namespace util::system {
namespace {

using xqt::platform::SettingsAccess;
using xqt::platform::SettingsKey;

// What the worker shares with its monitor. The worker owns a reference, so
// a monitor stopped and destroyed from inside its callback leaves the
// worker a live record to finish with.
struct MonitorState {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  bool signalled = false;  // an automatic-reset event: one wait takes it
  bool ready = false;      // the worker watches, or has found nothing to watch
  std::thread::id worker;  // set by the worker as it begins
  DeviceMonitor::Callback callback = nullptr;
  void* user_data = nullptr;
};

void RunWorker(const std::shared_ptr<MonitorState>& state) {
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->worker = std::this_thread::get_id();
  }
  std::optional<SettingsKey> keys[] = {
      xqt::platform::OpenSettingsKey(kConsentStoreKey, SettingsAccess::kRead),
      xqt::platform::OpenSettingsKey(kDeviceAccessKey, SettingsAccess::kRead),
  };
  auto set_ready = [&state] {
    std::lock_guard<std::mutex> guard(state->lock);
    state->ready = true;
    state->wake.notify_all();
  };
  if (!keys[0] && !keys[1]) {
    XQT_LOG(4) << "device monitor: no permission settings to watch";
    set_ready();
    return;
  }
  uint64_t watches[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (!keys[i])
      continue;
    watches[i] = xqt::platform::WatchSettings(*keys[i], [state] {
      std::lock_guard<std::mutex> guard(state->lock);
      state->signalled = true;
      state->wake.notify_all();
    });
  }
  set_ready();
  std::unique_lock<std::mutex> guard(state->lock);
  for (;;) {
    state->wake.wait(guard, [&] { return state->stop || state->signalled; });
    if (state->stop)
      break;
    state->signalled = false;
    DeviceMonitor::Callback callback = state->callback;
    void* user_data = state->user_data;
    guard.unlock();
    if (callback)
      callback(user_data);
    guard.lock();
  }
  guard.unlock();
  for (uint64_t watch : watches) {
    if (watch != 0)
      xqt::platform::UnwatchSettings(watch);
  }
}

class DeviceMonitorImpl final : public DeviceMonitor {
 public:
  DeviceMonitorImpl() = default;
  DeviceMonitorImpl(const DeviceMonitorImpl&) = delete;
  DeviceMonitorImpl& operator=(const DeviceMonitorImpl&) = delete;

  ~DeviceMonitorImpl() override {
    Stop();
    // Destroyed from inside the callback: the worker ends by itself.
    if (thread_.joinable())
      thread_.detach();
  }

  bool Start(Callback callback, void* user_data) override {
    if (!util::deviceinfo::IsWin10OrLater())
      return false;
    if (!callback)
      return false;
    if (thread_.joinable()) {
      bool on_worker;
      bool stopping;
      {
        std::lock_guard<std::mutex> guard(state_->lock);
        on_worker = state_->worker == std::this_thread::get_id();
        stopping = state_->stop;
      }
      if (!stopping) {
        XQT_LOG(3) << "device monitor already started";
        return false;
      }
      // Stopped from inside the callback: this thread cannot wait for
      // itself.
      if (on_worker)
        return false;
      thread_.join();
    }
    state_ = std::make_shared<MonitorState>();
    state_->callback = callback;
    state_->user_data = user_data;
    std::shared_ptr<MonitorState> state = state_;
    try {
      thread_ = std::thread([state] { RunWorker(state); });
    } catch (const std::system_error& error) {
      XQT_LOG(3) << "device monitor thread failed: " << error.what();
      state_.reset();
      return false;
    }
    // A change made once Start has returned is seen.
    std::unique_lock<std::mutex> guard(state->lock);
    state->wake.wait(guard, [&state] { return state->ready; });
    return true;
  }

  void Stop() override {
    if (!state_)
      return;
    bool on_worker;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->stop = true;
      state_->wake.notify_all();
      on_worker = state_->worker == std::this_thread::get_id();
    }
    // From inside the callback: the worker ends once the callback returns.
    if (on_worker || !thread_.joinable())
      return;
    thread_.join();
  }

 private:
  std::shared_ptr<MonitorState> state_;
  std::thread thread_;
};

}  // namespace

DeviceMonitor::~DeviceMonitor() = default;

std::unique_ptr<DeviceMonitor> CreateDeviceMonitor() {
  return std::make_unique<DeviceMonitorImpl>();
}

}  // namespace util::system
