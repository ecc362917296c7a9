// Lets a logger test wait until the worker has processed everything logged
// before, without writing anything out (as Flush would).
#ifndef XQT_TESTS_SUPPORT_LOGGER_SYNC_H_
#define XQT_TESTS_SUPPORT_LOGGER_SYNC_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/latch.h"

#include "xqt/log/logger.h"

namespace xqt::testing {

// A marker record is seen, and dropped, by a process interceptor; the
// worker handles records in order, so everything before it is done.
class WorkerSync {
 public:
  explicit WorkerSync(base::log::Logger& logger) : logger_(logger) {
    logger_.AddLogProcessInterceptorFunction([this](const base::log::LogInfo& info, std::string&) {
      if (info.message != kMarker)
        return false;
      std::lock_guard<std::mutex> guard(mutex_);
      ++seen_;
      cond_.notify_all();
      return true;
    });
  }

  // True once the worker reached a marker posted now.
  bool Wait() {
    int target;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      target = ++posted_;
    }
    logger_.PrintLog("sync.cc", 1, "Sync", 7, kMarker);
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(30), [&] { return seen_ >= target; });
  }

 private:
  static constexpr const char* kMarker = "\x01sync";
  base::log::Logger& logger_;
  std::mutex mutex_;
  std::condition_variable cond_;
  int posted_ = 0;
  int seen_ = 0;
};

// Holds a logger's worker inside one record, "hold", logged at level 6 from
// "a.cc": records logged meanwhile stay queued. Hold() returns once the
// worker sits in it; Release() (or the end of this object) lets it go on.
// The state the interceptor waits on outlives this object.
class WorkerHold {
 public:
  explicit WorkerHold(base::log::Logger& logger)
      : logger_(logger), latches_(std::make_shared<Latches>()) {
    logger_.AddLogProcessInterceptorFunction(
        [latches = latches_](const base::log::LogInfo& info, std::string&) {
          if (info.message == "hold") {
            latches->held.CountDown();
            latches->release.Wait();
          }
          return false;
        });
  }
  ~WorkerHold() { Release(); }

  bool Hold() {
    logger_.PrintLog("a.cc", 1, "F", 6, "hold");
    return latches_->held.Wait();
  }
  void Release() { latches_->release.CountDown(); }

 private:
  struct Latches {
    Latch held{1};
    Latch release{1};
  };
  base::log::Logger& logger_;
  std::shared_ptr<Latches> latches_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_LOGGER_SYNC_H_
