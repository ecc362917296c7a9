#ifndef XQT_CORE_XMPP_XMPP_WATCHDOG_IMPL_H_
#define XQT_CORE_XMPP_XMPP_WATCHDOG_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/xmpp/xmpp_watchdog.h"
#include "xqt/threading/timer.h"

namespace base::xmpp {

// The one XmppWatchDog. A pong is the result iq whose id is the last ping's
// (standard servers answer with an empty result); a result for an earlier
// ping is consumed and changes nothing; a ping from the server is answered
// with a result of the same id.
class XmppWatchDogImpl : public XmppWatchDog {
 public:
  static constexpr int64_t kAuthorizeTimeoutMsec = 30000;
  static constexpr uint64_t kShakeUpGapMsec = 2000;

  // The next interval up and down the ladders.
  static int64_t StepUp(int64_t interval);
  static int64_t StepDown(int64_t interval);

  XmppWatchDogImpl(Handler* handler, int64_t authorize_timeout_ms = kAuthorizeTimeoutMsec);
  ~XmppWatchDogImpl() override;

  // XmppWatchDog:
  void StartAliveWatch() override;
  void StopAliveWatch() override;
  void StartAuthorizeWatch() override;
  void StopAuthorizeWatch() override;
  uint64_t GetLastPongTimestamp() override { return last_pong_tick_; }
  bool HandleStanza(std::shared_ptr<Stanza> stanza) override;
  void ShakeUp() override;

  // The timers' tasks.
  void HandleAuthTimeout();
  void HandlePingpongTimeout();

  int64_t interval() const { return interval_; }
  bool ping_pending() const { return ping_pending_; }
  const std::string& current_ping_id() const { return current_ping_id_; }
  bool ping_timer_active() const { return ping_timer_->IsActive(); }
  // Runs the ping timer `divisor` times faster than the intervals say (at
  // least 1 ms), so tests against real servers see many rounds; the
  // intervals themselves, and so the ladders, are unchanged.
  void SetIntervalDivisorForTesting(int64_t divisor) { divisor_ = divisor > 0 ? divisor : 1; }
  // The tick clock in ms; tests set their own.
  void SetClockForTesting(std::function<uint64_t()> clock) { clock_ = std::move(clock); }

 private:
  bool SendPingStanza();
  void StartPingTimer();
  std::string NextPingId();

  bool ping_pending_ = false;
  Handler* const handler_;
  int64_t interval_ = 0;
  uint64_t ping_sent_tick_ = 0;
  uint64_t last_pong_tick_ = 0;
  const std::string ping_id_prefix_;
  std::string current_ping_id_;
  std::unique_ptr<base::threading::Timer> authorize_timer_;
  std::unique_ptr<base::threading::Timer> ping_timer_;
  uint64_t last_shake_tick_ = 0;
  const int64_t authorize_timeout_ms_;
  std::function<uint64_t()> clock_;
  int64_t divisor_ = 1;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_WATCHDOG_IMPL_H_
