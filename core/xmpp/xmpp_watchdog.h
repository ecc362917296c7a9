#ifndef XQT_CORE_XMPP_XMPP_WATCHDOG_H_
#define XQT_CORE_XMPP_XMPP_WATCHDOG_H_

#include <cstdint>
#include <memory>

#include "xqt/xmpp/stanza.h"

namespace base::xmpp {

// Guards a session twice: the login gets 30 s to finish, and the live
// session is pinged at an interval that grows while pongs come back and
// shrinks while they do not, down to 0, where the connection counts as
// dead. No lock: every call, and every timer tick, on the looper of the
// thread that made it.
class XmppWatchDog {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void OnPingpongBroken() = 0;
    virtual void OnAuthorizeTimeout() = 0;
    // Sends an iq of the watchdog (a ping, or the answer to the server's
    // ping); true when it went out.
    virtual bool SendPing(std::shared_ptr<Stanza> stanza) = 0;
  };

  virtual void StartAliveWatch() = 0;
  virtual void StopAliveWatch() = 0;
  virtual void StartAuthorizeWatch() = 0;
  virtual void StopAuthorizeWatch() = 0;
  // Tick time in ms of the last matched pong; 0 before the first.
  virtual uint64_t GetLastPongTimestamp() = 0;
  // True when the stanza was the watchdog's (a pong, or a server ping,
  // which is answered) and goes no further.
  virtual bool HandleStanza(std::shared_ptr<Stanza> stanza) = 0;
  // Shortens the interval one step; for congestion hints.
  virtual void ShakeUp() = 0;
  virtual ~XmppWatchDog() = default;
};

std::unique_ptr<XmppWatchDog> CreateXmppWatchDog(XmppWatchDog::Handler* handler);

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_WATCHDOG_H_
