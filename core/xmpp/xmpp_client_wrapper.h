// The XmppChannelClient handed to the application.
#ifndef XQT_CORE_XMPP_XMPP_CLIENT_WRAPPER_H_
#define XQT_CORE_XMPP_XMPP_CLIENT_WRAPPER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/xmpp/xmpp_client_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/xmpp/xmpp_client.h"

namespace base::xmpp {

// Forwards each call to its implementation; neutral answers (false, -1,
// empty) once it is gone. The destructor may run on any thread: it clears
// the delegate (waiting for a delegate call that is running, so none runs
// or follows once it returns) and then lets go of the implementation on the
// implementation's looper, waiting there for its timers, transport and
// interceptor continuations to be torn down. From that looper's own thread
// the teardown runs at once. A destructor on another thread must not be
// waited for by what runs on the client's looper.
class XmppChannelClientWrapper : public XmppChannelClient {
 public:
  explicit XmppChannelClientWrapper(std::shared_ptr<XmppChannelClientImpl> impl);
  ~XmppChannelClientWrapper() override;

  bool Connect(const std::string& jid, const std::string& password) override;
  bool Disconnect() override;
  bool Send(std::shared_ptr<Stanza> stanza) override;
  void ResetDelegate() override;
  XmppState GetState() override;
  XmppErrCode GetLastErrorCode() override;
  std::string GetLastErrorMessage() override;
  const JabberId& GetBoundJid() override;
  uint64_t GetLastPongTimestamp() override;
  const std::map<std::string, std::string>& GetBindResult() override;
  const Statistics& GetStatistics() override;
  const char* GetServerIp() override;
  void ShakeUp() override;

  // Internal to the library and its tests: the implementation, for its
  // testing seams. Empty once the wrapper is being destroyed.
  std::shared_ptr<XmppChannelClientImpl> impl() const { return impl_.Get(); }

 private:
  base::SharedPtrHolder<XmppChannelClientImpl> impl_;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_CLIENT_WRAPPER_H_
