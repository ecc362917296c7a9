/*
 * Gives the application a client object whose calls pass to a shared implementation and whose
 * destruction is moved to that implementation's looper. CreateXmppClient checks the address and
 * builds both objects; after that each call takes its own shared reference from impl_, so the
 * implementation can't vanish during the call. The destructor empties impl_, silences the
 * delegate, then hands its reference to a Teardown task and blocks on a signal that both sides
 * share.
 */
#include "core/xmpp/xmpp_client_wrapper.h"

#include <chrono>
#include <utility>

#include "xqt/base/signal_mutex.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"

namespace base::xmpp {

namespace {

// The last reference to a client on its way to the client's looper. The
// looper runs Release; a looper that drops the task unrun (it quit) releases
// through the destructor instead, so the waiter is told either way.
class Teardown {
 public:
  Teardown(std::shared_ptr<XmppChannelClientImpl> impl, std::shared_ptr<base::signal_mutex> done)
      : impl_(std::move(impl)), done_(std::move(done)) {}
  Teardown(const Teardown&) = delete;
  Teardown& operator=(const Teardown&) = delete;
  ~Teardown() { Release(); }

  // Takes effect once: both pointers are empty afterwards, so the destructor's call after a task
  // that ran finds nothing to do.
  void Release() {
    if (!impl_ && !done_)
      return;
    // The reference goes before the signal, or the wrapper's destructor could return while the
    // client is still being torn down.
    impl_.reset();
    if (auto done = std::move(done_))
      done->Notify();
  }

 private:
  std::shared_ptr<XmppChannelClientImpl> impl_;
  std::shared_ptr<base::signal_mutex> done_;
};

// The object is never deleted, so the reference stays valid even during static destruction at
// exit.
const JabberId& NoJid() {
  static const JabberId* const none = new JabberId(std::string());
  return *none;
}

}  // namespace

XmppChannelClientWrapper::XmppChannelClientWrapper(std::shared_ptr<XmppChannelClientImpl> impl)
    : impl_(std::move(impl)) {}

XmppChannelClientWrapper::~XmppChannelClientWrapper() {
  std::shared_ptr<XmppChannelClientImpl> impl = impl_.Take();
  if (!impl)
    return;
  impl->ResetDelegate();
  std::shared_ptr<base::threading::Looper> looper = impl->looper();
  if (!looper || base::threading::LooperThread::IsCurrentLooper(looper)) {
    impl.reset();
    return;
  }
  auto done = std::make_shared<base::signal_mutex>();
  auto teardown = std::make_shared<Teardown>(std::move(impl), done);
  // A refused post drops the task here, which releases on this thread: the
  // looper has stopped and runs nothing of the client any more.
  looper->PostRunnable([teardown] { teardown->Release(); }, 0);
  // Leaves the posted task as the only owner. If this reference stayed, a task dropped unrun would
  // not reach ~Teardown, and the loop below would never end.
  teardown.reset();
  // Ten seconds is only the logging interval; the wait itself has no limit. After 25 s it has
  // logged twice and still waits.
  while (!done->WaitFor(std::chrono::seconds(10)))
    XQT_LOG(3) << "xmpp client: still waiting for its looper to tear it down";
}

bool XmppChannelClientWrapper::Connect(const std::string& jid, const std::string& password) {
  auto impl = impl_.Get();
  return impl && impl->Connect(jid, password);
}

bool XmppChannelClientWrapper::Disconnect() {
  auto impl = impl_.Get();
  return impl && impl->Disconnect();
}

bool XmppChannelClientWrapper::Send(std::shared_ptr<Stanza> stanza) {
  auto impl = impl_.Get();
  return impl && impl->Send(std::move(stanza));
}

void XmppChannelClientWrapper::ResetDelegate() {
  if (auto impl = impl_.Get())
    impl->ResetDelegate();
}

XmppState XmppChannelClientWrapper::GetState() {
  auto impl = impl_.Get();
  return impl ? impl->GetState() : kXmppDisconnected;
}

// 0 is also the code ErrorHolder starts with, so it doesn't tell a missing implementation from one
// without an error.
XmppErrCode XmppChannelClientWrapper::GetLastErrorCode() {
  auto impl = impl_.Get();
  return impl ? impl->GetLastErrorCode() : static_cast<XmppErrCode>(0);
}

std::string XmppChannelClientWrapper::GetLastErrorMessage() {
  auto impl = impl_.Get();
  return impl ? impl->GetLastErrorMessage() : std::string();
}

// The references below point into the implementation, which lives as long
// as this wrapper.
const JabberId& XmppChannelClientWrapper::GetBoundJid() {
  auto impl = impl_.Get();
  return impl ? impl->GetBoundJid() : NoJid();
}

uint64_t XmppChannelClientWrapper::GetLastPongTimestamp() {
  auto impl = impl_.Get();
  return impl ? impl->GetLastPongTimestamp() : 0;
}

const std::map<std::string, std::string>& XmppChannelClientWrapper::GetBindResult() {
  static const auto* const none = new std::map<std::string, std::string>;
  auto impl = impl_.Get();
  return impl ? impl->GetBindResult() : *none;
}

const XmppChannelClient::Statistics& XmppChannelClientWrapper::GetStatistics() {
  static const auto* const none = new Statistics;
  auto impl = impl_.Get();
  return impl ? impl->GetStatistics() : *none;
}

const char* XmppChannelClientWrapper::GetServerIp() {
  auto impl = impl_.Get();
  return impl ? impl->GetServerIp() : "";
}

void XmppChannelClientWrapper::ShakeUp() {
  if (auto impl = impl_.Get())
    impl->ShakeUp();
}

// Call it on the thread whose looper should run the client, as the implementation takes the looper
// current at its construction.
std::unique_ptr<XmppChannelClient> CreateXmppClient(
    const std::string& host,
    int port,
    XmppChannelClient::Delegate* delegate,
    std::unique_ptr<XmppStanzaInterceptor> interceptor,
    std::shared_ptr<base::net::DnsResolver> resolver,
    int connection_type,
    std::shared_ptr<base::net::ConnectionBuilder> builder) {
  // Ports 1 to 65535 pass; 0 and 65536 give a null client, so callers must check the result.
  if (host.empty() || port <= 0 || port > 65535) {
    XQT_LOG(1) << "CreateXmppClient: no host or a bad port " << port;
    return nullptr;
  }
  return std::make_unique<XmppChannelClientWrapper>(std::make_shared<XmppChannelClientImpl>(
      host, port, delegate, std::move(interceptor), std::move(resolver), connection_type,
      std::move(builder)));
}

}  // namespace base::xmpp
