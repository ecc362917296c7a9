// The watchdog and its per-looper checkers.
#ifndef XQT_CORE_THREADING_WATCHDOG_IMPL_H_
#define XQT_CORE_THREADING_WATCHDOG_IMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/threading/looper.h"
#include "xqt/threading/watchdog.h"

namespace base::threading {

// WatchdogImpl keeps one checker per watched looper id and forwards the
// loopers' hooks to it; its recursive mutex guards the checkers and the
// enabled flag, and is held while hooks are forwarded. Timing, heartbeats
// and reports run on its own looper.
class WatchdogImpl : public Watchdog {
 public:
  class LooperChecker {
   public:
    virtual ~LooperChecker() = default;
    virtual bool HasMonitors() = 0;
    virtual void SetConfig(std::unique_ptr<Config> config) = 0;
    virtual void AddMonitor(std::shared_ptr<Monitor> monitor) = 0;
    virtual void RemoveMonitor(std::shared_ptr<Monitor> monitor) = 0;
    virtual void Start(bool delayed) = 0;
    virtual void Stop() = 0;
    virtual void OnMessageBeforeRun(unsigned long long message_id, const char* message_name) = 0;
    virtual void OnMessageAfterRun(unsigned long long message_id, const char* message_name) = 0;
    virtual Looper* watched() const = 0;
  };

  explicit WatchdogImpl(std::shared_ptr<Looper> own_looper);
  ~WatchdogImpl() override;

  void AddMonitor(int looper_id, std::shared_ptr<Monitor> monitor) override;
  void RemoveMonitor(int looper_id, std::shared_ptr<Monitor> monitor) override;
  void SetConfig(int looper_id, std::unique_ptr<Config> config) override;
  void SetEnable(bool enable) override;
  void OnMessageBeforeRun(unsigned long long message_id, const char* message_name) override;
  void OnMessageAfterRun(unsigned long long message_id, const char* message_name) override;

 private:
  // Under the mutex; null for ids without a looper.
  std::shared_ptr<LooperChecker> FindOrMakeChecker(int looper_id) XQT_REQUIRES(mutex_);
  // Under the mutex: the checker of the calling thread's looper, or null.
  LooperChecker* CheckerOfCurrentThread() XQT_REQUIRES(mutex_);

  base::RecursiveMutex mutex_;
  bool enabled_ XQT_GUARDED_BY(mutex_) = true;
  std::map<int, std::shared_ptr<LooperChecker>> checkers_ XQT_GUARDED_BY(mutex_);
  std::shared_ptr<Looper> looper_;
};

// Times one looper's messages and runs its heartbeat cycle: a heartbeat on
// the watchdog's looper posts an answer to the watched looper and a check
// back to the watchdog's looper; the check reports a looper whose answer has
// not run, the answer reports how late it ran and starts the next heartbeat.
// Each heartbeat carries its own number, so a check or an answer only ever
// judges the heartbeat that posted it. The lock guards everything but the
// running-message records, which only the watched looper's thread touches
// (checked in debug builds). The lock is taken again by a holder (an answer
// restarts the heartbeat), which the thread-safety analysis cannot follow,
// so its fields carry no annotations.
class LooperCheckerImpl : public WatchdogImpl::LooperChecker,
                          public base::support_weak_shared_from_this<LooperCheckerImpl> {
 public:
  LooperCheckerImpl(int looper_id,
                    std::shared_ptr<Looper> watched,
                    std::shared_ptr<Looper> watchdog_looper);
  ~LooperCheckerImpl() override;

  bool HasMonitors() override;
  void SetConfig(std::unique_ptr<Watchdog::Config> config) override;
  void AddMonitor(std::shared_ptr<Watchdog::Monitor> monitor) override;
  void RemoveMonitor(std::shared_ptr<Watchdog::Monitor> monitor) override;
  void Start(bool delayed) override;
  void Stop() override;
  void OnMessageBeforeRun(unsigned long long message_id, const char* message_name) override;
  void OnMessageAfterRun(unsigned long long message_id, const char* message_name) override;
  Looper* watched() const override { return watched_.get(); }

  Watchdog::Config config();

 private:
  struct Running {
    std::string name;
    int64_t start_ns;
  };

  void Heartbeat();
  void Answer(uint64_t beat);
  void Check(uint64_t beat);
  // Posts `report` for each living monitor to the watchdog's looper.
  void Report(std::function<void(Watchdog::Monitor&)> report);

  std::vector<std::weak_ptr<Watchdog::Monitor>> monitors_;
  const int looper_id_;
  std::atomic<uint64_t> stamp_{0};  // ms the outstanding heartbeat was sent; 0 none
  uint64_t beat_ = 0;               // number of the latest heartbeat
  bool started_ = false;            // between Start and Stop; a start task
                                    // that Stop could not remove checks it
  std::map<unsigned long long, Running> running_;
  uint64_t check_id_ = 0;
  uint64_t answer_id_ = 0;
  uint64_t start_id_ = 0;
  std::unique_ptr<Watchdog::Config> config_;
  std::recursive_mutex lock_;
  std::shared_ptr<Looper> watched_;
  std::shared_ptr<Looper> watchdog_looper_;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_WATCHDOG_IMPL_H_
