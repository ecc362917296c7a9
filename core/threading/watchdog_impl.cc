/*
 * Finds loopers that stall or run a message for too long and tells the monitors registered for
 * them. WatchdogImpl makes a checker for a looper id on the first AddMonitor or SetConfig and
 * routes each message hook to the checker whose looper belongs to the calling thread. A checker
 * has two independent sources of reports: the before and after hooks, which time single messages,
 * and the heartbeat cycle, which runs between Start and Stop. Both end in Report, which calls the
 * monitors from the watchdog's looper. Locks are taken in one direction, the map's mutex_ before a
 * checker's lock_.
 */
#include "core/threading/watchdog_impl.h"

#include <algorithm>
#include <utility>

#include "core/threading/looper_checker.h"
#include "core/threading/looper_thread_impl.h"
#include "core/threading/steady_time.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

// Floors that LooperCheckerImpl::SetConfig applies, so a configured slow threshold of 50 ms
// becomes 200 ms.
constexpr unsigned long long kMinSlowThresholdMs = 200;
constexpr unsigned long long kMinAnswerWaitMs = 200;
constexpr unsigned long long kMinHeartbeatDelayMs = 100;

bool IsWatchableId(int looper_id) {
  return looper_id >= 1 && looper_id <= 5;
}

// Delays are signed; thresholds are unsigned and may be huge.
int64_t AsDelay(unsigned long long ms) {
  // Values above INT64_MAX are capped, because a plain cast would turn them into negative delays.
  return ms > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ms);
}

}  // namespace

Watchdog::~Watchdog() = default;
Watchdog::Monitor::~Monitor() = default;

WatchdogImpl::WatchdogImpl(std::shared_ptr<Looper> own_looper) : looper_(std::move(own_looper)) {}

WatchdogImpl::~WatchdogImpl() = default;

// Callers check the id's range first. A new checker starts with a default Config and stays in the
// map, so its settings outlive its monitors.
std::shared_ptr<WatchdogImpl::LooperChecker> WatchdogImpl::FindOrMakeChecker(int looper_id) {
  auto it = checkers_.find(looper_id);
  if (it != checkers_.end())
    return it->second;
  std::shared_ptr<Looper> watched = LooperThread::LooperById(looper_id);
  auto checker = std::make_shared<LooperCheckerImpl>(looper_id, watched, looper_);
  checkers_.emplace(looper_id, checker);
  // Done once per id, when its checker is made. shared_from_this needs a shared_ptr that already
  // owns this object, so this cannot run from the constructor.
  watched->SetWatchdog(std::static_pointer_cast<Watchdog>(shared_from_this()));
  return checker;
}

void WatchdogImpl::AddMonitor(int looper_id, std::shared_ptr<Monitor> monitor) {
  if (!IsWatchableId(looper_id)) {
    XQT_LOG(3) << "AddMonitor refused: no looper has id " << looper_id;
    return;
  }
  base::MutexLock guard(mutex_);
  auto checker = FindOrMakeChecker(looper_id);
  checker->AddMonitor(std::move(monitor));
  // Adding a monitor to a running checker does not double the cycle: the extra heartbeat task
  // returns while an earlier heartbeat is unanswered. While disabled, the monitor is only stored
  // and SetEnable(true) starts the checker.
  if (enabled_)
    checker->Start(false);
}

void WatchdogImpl::RemoveMonitor(int looper_id, std::shared_ptr<Monitor> monitor) {
  base::MutexLock guard(mutex_);
  auto it = checkers_.find(looper_id);
  if (it == checkers_.end())
    return;
  it->second->RemoveMonitor(std::move(monitor));
  if (!it->second->HasMonitors())
    it->second->Stop();
}

void WatchdogImpl::SetConfig(int looper_id, std::unique_ptr<Config> config) {
  if (!IsWatchableId(looper_id)) {
    XQT_LOG(3) << "SetConfig refused: no looper has id " << looper_id;
    return;
  }
  base::MutexLock guard(mutex_);
  FindOrMakeChecker(looper_id)->SetConfig(std::move(config));
}

void WatchdogImpl::SetEnable(bool enable) {
  base::MutexLock guard(mutex_);
  // Repeating the current value changes nothing, so a second enable does not push back a delayed
  // start.
  if (enable == enabled_)
    return;
  enabled_ = enable;
  for (auto& entry : checkers_) {
    if (enable)
      entry.second->Start(true);
    else
      entry.second->Stop();
  }
}

// The raw pointer is good only while mutex_ is held, since the map owns the checker. Gives null on
// a thread without a looper or whose looper has no checker.
WatchdogImpl::LooperChecker* WatchdogImpl::CheckerOfCurrentThread() {
  Looper* current = CurrentLooperOfThisThread();
  if (!current)
    return nullptr;
  for (auto& entry : checkers_) {
    if (entry.second->watched() == current)
      return entry.second.get();
  }
  return nullptr;
}

void WatchdogImpl::OnMessageBeforeRun(unsigned long long message_id, const char* message_name) {
  base::MutexLock guard(mutex_);
  if (LooperChecker* checker = CheckerOfCurrentThread())
    checker->OnMessageBeforeRun(message_id, message_name);
}

void WatchdogImpl::OnMessageAfterRun(unsigned long long message_id, const char* message_name) {
  base::MutexLock guard(mutex_);
  if (LooperChecker* checker = CheckerOfCurrentThread())
    checker->OnMessageAfterRun(message_id, message_name);
}

LooperCheckerImpl::LooperCheckerImpl(int looper_id,
                                     std::shared_ptr<Looper> watched,
                                     std::shared_ptr<Looper> watchdog_looper)
    : looper_id_(looper_id),
      config_(std::make_unique<Watchdog::Config>()),
      watched_(std::move(watched)),
      watchdog_looper_(std::move(watchdog_looper)) {}

LooperCheckerImpl::~LooperCheckerImpl() = default;

bool LooperCheckerImpl::HasMonitors() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return !monitors_.empty();
}

// A null config restores the defaults. Delays already posted keep their old length; the new ones
// apply from the next heartbeat, while the slow threshold counts from the next comparison.
void LooperCheckerImpl::SetConfig(std::unique_ptr<Watchdog::Config> config) {
  if (!config)
    config = std::make_unique<Watchdog::Config>();
  config->heartbeat_delay_ms = std::max(config->heartbeat_delay_ms, kMinHeartbeatDelayMs);
  config->answer_wait_ms = std::max(config->answer_wait_ms, kMinAnswerWaitMs);
  config->slow_threshold_ms = std::max(config->slow_threshold_ms, kMinSlowThresholdMs);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  config_ = std::move(config);
}

Watchdog::Config LooperCheckerImpl::config() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return *config_;
}

void LooperCheckerImpl::AddMonitor(std::shared_ptr<Watchdog::Monitor> monitor) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Held weakly, so the caller must keep the monitor alive. Duplicates are not filtered: a monitor
  // added twice is reported to twice and needs two RemoveMonitor calls.
  monitors_.push_back(monitor);
}

void LooperCheckerImpl::RemoveMonitor(std::shared_ptr<Watchdog::Monitor> monitor) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = std::find_if(monitors_.begin(), monitors_.end(),
                         [&monitor](const std::weak_ptr<Watchdog::Monitor>& entry) {
                           return entry.lock() == monitor;
                         });
  if (it != monitors_.end())
    monitors_.erase(it);
}

void LooperCheckerImpl::Start(bool delayed) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  started_ = true;
  // Withdraws a start task that is still waiting, so that a delayed start and an immediate one do
  // not both stay queued.
  if (start_id_ != 0) {
    watchdog_looper_->RemoveMsg(start_id_);
    start_id_ = 0;
  }
  // The queued task holds no strong reference, so it does not prolong the checker's life and does
  // nothing once the checker is gone.
  std::weak_ptr<LooperCheckerImpl> weak = weak_from_this();
  auto task = [weak] {
    if (auto checker = weak.lock())
      checker->Heartbeat();
  };
  // A delayed start waits three heartbeat delays, 300 ms at the 100 ms minimum.
  if (delayed)
    start_id_ = watchdog_looper_->PostRunnable(task, AsDelay(3 * config_->heartbeat_delay_ms));
  else
    start_id_ = watchdog_looper_->Execute(task);
}

// Removing a task may come too late if it already waits for the lock. Such a heartbeat then sees
// started_ false, and such an answer or check sees a zero stamp, so each returns without effect.
void LooperCheckerImpl::Stop() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  started_ = false;
  if (start_id_ != 0)
    watchdog_looper_->RemoveMsg(start_id_);
  if (answer_id_ != 0)
    watched_->RemoveMsg(answer_id_);
  if (check_id_ != 0)
    watchdog_looper_->RemoveMsg(check_id_);
  start_id_ = answer_id_ = check_id_ = 0;
  stamp_.store(0);
}

void LooperCheckerImpl::Heartbeat() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  start_id_ = 0;
  if (!started_ || stamp_.load() != 0)
    return;  // stopped, or the last heartbeat is still unanswered
  // Zero means that no heartbeat is outstanding, so a clock reading of 0 is stored as 1.
  stamp_.store(std::max<uint64_t>(SteadyNowMs(), 1));
  uint64_t beat = ++beat_;
  std::weak_ptr<LooperCheckerImpl> weak = weak_from_this();
  answer_id_ = watched_->PostRunnable(
      [weak, beat] {
        if (auto checker = weak.lock())
          checker->Answer(beat);
      },
      AsDelay(config_->heartbeat_delay_ms));
  // An answer in good time leaves its check queued, so the next heartbeat withdraws it here.
  if (check_id_ != 0)
    watchdog_looper_->RemoveMsg(check_id_);
  // The check falls due answer_wait_ms after the answer does. At the minimums the answer is due at
  // 100 ms and the check at 300 ms, which leaves the looper 200 ms to get to the answer.
  check_id_ = watchdog_looper_->PostRunnable(
      [weak, beat] {
        if (auto checker = weak.lock())
          checker->Check(beat);
      },
      AsDelay(config_->answer_wait_ms + config_->heartbeat_delay_ms));
}

void LooperCheckerImpl::Answer(uint64_t beat) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  uint64_t stamp = stamp_.load();
  // Stop zeroes the stamp, so a leftover answer cannot restart a stopped checker through Start
  // below. The number rejects one left over from before a Stop and a new Start.
  if (stamp == 0 || beat != beat_)
    return;
  answer_id_ = 0;
  uint64_t lateness = SteadyNowMs() - stamp;
  // Must be cleared before Start, or the next Heartbeat would take this one as unanswered and
  // return, ending the cycle.
  stamp_.store(0);
  // Lateness is counted from the sending of the heartbeat, so the answer's own delay is added to
  // the limit. With a threshold of 200 and a delay of 100, 300 ms passes and 301 ms is reported as
  // 301.
  if (lateness > config_->slow_threshold_ms + config_->heartbeat_delay_ms) {
    int id = looper_id_;
    Report([id, lateness](Watchdog::Monitor& m) { m.OnLooperRespondedLate(id, lateness); });
  }
  Start(false);
}

// Reports at most once per heartbeat. If the looper recovers, Answer can report the same stall
// again as a late response.
void LooperCheckerImpl::Check(uint64_t beat) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  check_id_ = 0;
  if (stamp_.load() == 0 || beat != beat_)
    return;
  // The stamp stays, so no new heartbeat starts until the answer runs.
  int id = looper_id_;
  Report([id](Watchdog::Monitor& m) { m.OnLooperNotResponding(id); });
}

void LooperCheckerImpl::OnMessageBeforeRun(unsigned long long message_id,
                                           const char* message_name) {
  XQT_DCHECK_CALLED_ON(watched_);
  // A null name is stored as an empty string, and OnMessageAfterRun maps null the same way before
  // it compares.
  running_[message_id] = Running{message_name ? message_name : "", SteadyNowNs()};
}

void LooperCheckerImpl::OnMessageAfterRun(unsigned long long message_id, const char* message_name) {
  XQT_DCHECK_CALLED_ON(watched_);
  auto it = running_.find(message_id);
  if (it == running_.end() || it->second.name != (message_name ? message_name : "")) {
    XQT_LOG(1) << "Should not enter here, please check!";
    return;
  }
  int64_t now = SteadyNowNs();
  // Whole milliseconds, rounded down: 200,999,999 ns gives 200 and does not exceed a threshold of
  // 200. A clock that has not advanced gives 0 instead of a wrapped unsigned value.
  unsigned long long elapsed =
      now > it->second.start_ns
          ? static_cast<unsigned long long>(now - it->second.start_ns) / 1000000
          : 0;
  // Moved out first, because erase destroys the record that holds the name.
  std::string name = std::move(it->second.name);
  running_.erase(it);
  // config() copies under the lock, since another thread may replace the config meanwhile.
  if (elapsed > config().slow_threshold_ms) {
    int id = looper_id_;
    Report([id, name = std::move(name), elapsed](Watchdog::Monitor& m) {
      // The name pointer belongs to the report closure, so a monitor that needs it after the call
      // must copy the text.
      m.OnMessageTimeout(id, name.c_str(), elapsed);
    });
  }
}

// Takes a snapshot of the list, so the posted task calls monitors without holding lock_. A monitor
// removed after the snapshot can still get this report if it is alive, and one added later does
// not.
void LooperCheckerImpl::Report(std::function<void(Watchdog::Monitor&)> report) {
  std::vector<std::weak_ptr<Watchdog::Monitor>> monitors;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    monitors = monitors_;
  }
  if (monitors.empty())
    return;
  watchdog_looper_->PostRunnable(
      [monitors = std::move(monitors), report = std::move(report)] {
        for (const auto& weak : monitors) {
          if (auto monitor = weak.lock())
            report(*monitor);
        }
      },
      0);
}

}  // namespace base::threading
