// The watchdog of the process-wide loopers.
#ifndef XQT_THREADING_WATCHDOG_H_
#define XQT_THREADING_WATCHDOG_H_

#include <memory>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"

namespace base::threading {

// The watchdog times each message of the loopers it watches (those with a
// monitor or a configuration) and sends them heartbeats; it reports slow
// messages, loopers that do not answer, and how late they answered, to the
// monitors of that looper, always on the watchdog's own thread. Any thread
// may call any operation; the two hooks are called by loopers around each
// message.
class XQT_EXPORT Watchdog : public base::support_weak_shared_from_this<Watchdog> {
 public:
  // Thresholds in milliseconds, 200 each by default; smaller values are
  // raised to 200 (200 and 100 for heartbeat_delay_ms).
  struct XQT_EXPORT Config {
    unsigned long long slow_threshold_ms = 200;   // a longer message is reported
    unsigned long long answer_wait_ms = 200;      // wait after an answer was due
    unsigned long long heartbeat_delay_ms = 200;  // delay of the heartbeat's answer
  };

  // The application's receiver of reports; called on the watchdog's thread.
  class XQT_EXPORT Monitor : public base::support_weak_shared_from_this<Monitor> {
   public:
    Monitor() = default;
    Monitor(const Monitor&) : base::support_weak_shared_from_this<Monitor>() {}
    Monitor& operator=(const Monitor&) { return *this; }
    virtual ~Monitor();

    // A heartbeat was not answered within answer_wait_ms + heartbeat_delay_ms.
    virtual void OnLooperNotResponding(int /*looper_id*/) {}
    // A heartbeat was answered delay_ms after it was sent, later than
    // slow_threshold_ms + heartbeat_delay_ms.
    virtual void OnLooperRespondedLate(int /*looper_id*/, unsigned long long /*delay_ms*/) {}
    // A message ran elapsed_ms, longer than slow_threshold_ms; the name is
    // valid during the call only.
    virtual void OnMessageTimeout(int /*looper_id*/,
                                  const char* /*message_name*/,
                                  unsigned long long /*elapsed_ms*/) {}
  };

  Watchdog() = default;
  Watchdog(const Watchdog&) : base::support_weak_shared_from_this<Watchdog>() {}
  Watchdog& operator=(const Watchdog&) { return *this; }
  virtual ~Watchdog();

  // Ids 1 to 5 only; others are refused with a log line.
  virtual void AddMonitor(int looper_id, std::shared_ptr<Monitor> monitor) = 0;
  virtual void RemoveMonitor(int looper_id, std::shared_ptr<Monitor> monitor) = 0;
  virtual void SetConfig(int looper_id, std::unique_ptr<Config> config) = 0;
  virtual void SetEnable(bool enable) = 0;
  virtual void OnMessageBeforeRun(unsigned long long message_id, const char* message_name) = 0;
  virtual void OnMessageAfterRun(unsigned long long message_id, const char* message_name) = 0;
};

}  // namespace base::threading

#endif  // XQT_THREADING_WATCHDOG_H_
