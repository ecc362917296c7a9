#ifndef XQT_CORE_XMPP_XMPP_BIND_HANDLER_H_
#define XQT_CORE_XMPP_XMPP_BIND_HANDLER_H_

#include <map>
#include <memory>
#include <string>

#include "xqt/xmpp/stanza.h"

namespace base::xmpp {

// The resource binding step of the login. Called on the client's looper
// only.
class XmppBindHandler {
 public:
  static const char* const kBindRequestId;

  virtual ~XmppBindHandler();

  virtual int StartBind(const std::string& resource);
  virtual bool ProcessBindStream(std::shared_ptr<Stanza> stanza);

  virtual void OnBindResult(const std::string& jid,
                            std::map<std::string, std::string> bind_result) = 0;
  virtual void OnBindError(int code) = 0;
  virtual int SendBindData(std::shared_ptr<Stanza> stanza) = 0;
};

// The session establishment step of the login. Called on the client's
// looper only.
class XmppSessionHandler {
 public:
  virtual ~XmppSessionHandler();

  virtual int StartSession();
  virtual bool ProcessSessionStream(std::shared_ptr<Stanza> stanza);

  virtual void OnSessionEstablished() = 0;
  virtual void OnSessionError(int code) = 0;
  virtual int SendSessionData(std::shared_ptr<Stanza> stanza) = 0;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_BIND_HANDLER_H_
