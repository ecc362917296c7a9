/*
 * Times the login and keeps a live session checked with pings. Two timers drive it: one reports a
 * login that takes too long, the other runs HandlePingpongTimeout, which sends a ping and arms
 * itself for the next round. HandleStanza clears the pending mark and lengthens the interval when
 * the matching pong arrives; a tick that finds the mark still set shortens it. When the interval
 * reaches 0, the next check reports the connection as broken.
 */
#include "core/xmpp/xmpp_watchdog_impl.h"

#include <atomic>

#include "core/xmpp/xmpp_names.h"
#include "xqt/log/logging.h"
#include "xqt/utils/crypto.h"
#include "xqt/utils/time_utils.h"

namespace base::xmpp {

namespace {

constexpr int64_t kUpLadder[] = {8000, 13000, 21000, 34000, 55000, 75000};
constexpr int64_t kDownLadder[] = {75000, 55000, 25000, 13000, 7000, 3000, 0};

// Shared by every watchdog of the process, so ids never repeat on a server.
std::atomic<uint64_t> g_ping_counter{1000};

}  // namespace

// Takes the first rung strictly above the interval: 0 gives 8000, 25000 gives 34000, and 75000
// stays at 75000.
int64_t XmppWatchDogImpl::StepUp(int64_t interval) {
  for (int64_t step : kUpLadder) {
    if (step > interval)
      return step;
  }
  return kUpLadder[5];
}

// The strict comparison also serves intervals that are not rungs of this ladder: 21000 gives 13000
// and 8000 gives 7000. From 3000 the result is 0, the broken state.
int64_t XmppWatchDogImpl::StepDown(int64_t interval) {
  for (int64_t step : kDownLadder) {
    if (step < interval)
      return step;
  }
  return 0;
}

std::unique_ptr<XmppWatchDog> CreateXmppWatchDog(XmppWatchDog::Handler* handler) {
  return std::make_unique<XmppWatchDogImpl>(handler);
}

// The timers' tasks point at this object; destroying the timers first (in
// the destructor) keeps them from outliving it.
XmppWatchDogImpl::XmppWatchDogImpl(Handler* handler, int64_t authorize_timeout_ms)
    : handler_(handler),
      ping_id_prefix_(util::crypto::RandomBytes(4) + "_ping:"),
      authorize_timer_(base::threading::CreateTimer([this] { HandleAuthTimeout(); })),
      ping_timer_(base::threading::CreateTimer([this] { HandlePingpongTimeout(); })),
      authorize_timeout_ms_(authorize_timeout_ms),
      clock_([] { return util::time::GetTickTimestampMsec(); }) {}

XmppWatchDogImpl::~XmppWatchDogImpl() {
  authorize_timer_->Stop();
  ping_timer_->Stop();
  authorize_timer_.reset();
  ping_timer_.reset();
}

void XmppWatchDogImpl::StartAliveWatch() {
  XQT_LOG(5) << "Start alive watch.";
  last_pong_tick_ = 0;
  ping_pending_ = false;
  // The interval outlives StopAliveWatch, so a restart climbs from where it stood. A first start,
  // or one after a broken connection, climbs from 0 to 8000.
  interval_ = StepUp(interval_);
  StartPingTimer();
}

void XmppWatchDogImpl::StartPingTimer() {
  const int64_t delay = interval_ / divisor_;
  ping_timer_->Start(delay > 0 ? delay : 1, false);
}

void XmppWatchDogImpl::StopAliveWatch() {
  XQT_LOG(5) << "Stop alive watch!";
  ping_timer_->Stop();
}

void XmppWatchDogImpl::StartAuthorizeWatch() {
  XQT_LOG(5) << "Start auth watch.";
  authorize_timer_->Start(authorize_timeout_ms_, false);
}

void XmppWatchDogImpl::StopAuthorizeWatch() {
  authorize_timer_->Stop();
}

void XmppWatchDogImpl::HandleAuthTimeout() {
  XQT_LOG(3) << "Authorize time out!";
  if (handler_)
    handler_->OnAuthorizeTimeout();
}

void XmppWatchDogImpl::HandlePingpongTimeout() {
  // A mark still set means the last ping went unanswered. With no pongs from a first start, pings
  // leave at 8, 16 and 23 s as the interval goes 8000, 7000, 3000, and at 26 s it reaches 0.
  if (ping_pending_)
    interval_ = StepDown(interval_);
  else
    ping_pending_ = true;
  if (interval_ == 0) {
    XQT_LOG(3) << "Ping pong heart broken!";
    if (handler_)
      handler_->OnPingpongBroken();
    // The timer is not armed again, so the break is reported once until StartAliveWatch begins a
    // new watch.
    return;
  }
  if (!SendPingStanza())
    return;
  ping_sent_tick_ = clock_();
  XQT_LOG(5) << "Start ping[" << current_ping_id_ << "], interval value is " << interval_ << " ms.";
  StartPingTimer();
}

std::string XmppWatchDogImpl::NextPingId() {
  return ping_id_prefix_ + std::to_string(++g_ping_counter);
}

bool XmppWatchDogImpl::SendPingStanza() {
  if (!handler_)
    return false;
  auto iq = std::make_shared<Stanza>(names::kIq, names::kEmpty);
  iq->AddAttribute(names::kType, names::kGet);
  iq->AddNewChildWithXmlns("ping", names::kNsPing);
  // The id is stored before the send, so a pong can be matched as soon as the ping is out.
  // Replacing it also makes answers to earlier pings stale.
  current_ping_id_ = NextPingId();
  iq->AddAttribute(names::kId, current_ping_id_);
  return handler_->SendPing(iq);
}

bool XmppWatchDogImpl::HandleStanza(std::shared_ptr<Stanza> stanza) {
  if (!stanza || stanza->Name() != names::kIq)
    return false;
  const std::string& id = stanza->Id();
  const std::string& type = stanza->Type();
  if (type == names::kResult && !id.empty() &&
      id.compare(0, ping_id_prefix_.size(), ping_id_prefix_) == 0) {
    // Only the latest ping's answer clears the mark; a late one must not hide that the current
    // ping is still open.
    if (id == current_ping_id_) {
      const uint64_t now = clock_();
      XQT_LOG(5) << "Received pong[" << id << "], RTT is " << (now - ping_sent_tick_) << " ms.";
      last_pong_tick_ = now;
      ping_pending_ = false;
      interval_ = StepUp(interval_);
    } else {
      XQT_LOG(3) << "Received pre pong[" << id << "]";
    }
    return true;
  }
  if (type != names::kGet)
    return false;
  auto ping = stanza->FindChild("ping");
  if (!ping || ping->Xmlns() != names::kNsPing)
    return false;
  // A server ping: answered, or the server counts us as gone.
  auto pong = std::make_shared<Stanza>(names::kIq, names::kEmpty);
  pong->AddAttribute(names::kType, names::kResult);
  pong->AddAttribute(names::kId, id);
  // Without a sender the answer carries no "to" attribute, which in XMPP leaves it addressed to
  // the server side of the stream.
  if (!stanza->From().empty())
    pong->AddAttribute(names::kTo, stanza->From());
  if (handler_)
    handler_->SendPing(pong);
  return true;
}

void XmppWatchDogImpl::ShakeUp() {
  const uint64_t now = clock_();
  // Calls within 2000 ms of the last accepted one are dropped, so a burst of hints costs one step.
  // After a shake at 10000, a call at 11999 is ignored and one at 12000 counts.
  if (now < last_shake_tick_ + kShakeUpGapMsec) {
    XQT_LOG(7) << "Call too frequently!";
    return;
  }
  // Marks a ping as open even if none is, so the next tick steps down again unless a matching pong
  // comes first: 34000 becomes 25000 now and 13000 then. The running timer keeps its old delay;
  // the shorter interval applies from the next arming.
  ping_pending_ = true;
  interval_ = StepDown(interval_);
  XQT_LOG(6) << "Shake heartbeat when tcp congestion" << interval_;
  last_shake_tick_ = now;
}

}  // namespace base::xmpp
