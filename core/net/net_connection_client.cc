/*
 * Runs one outgoing connection as a series of numbered attempts: resolve the host, let the builder
 * make a transport, connect, then do SOCKS5 or TLS handshakes as the properties ask. Connect,
 * Disconnect and Send change state under the state mutex and hand the rest to the looper, where
 * transport and lookup results also arrive. A result carries the number of its attempt, and
 * Connect and Disconnect raise the number, so late results of an old attempt fall away. Failures
 * meet in OnTransportDisconnected, which either schedules a reconnect or cleans up and tells the
 * delegate.
 */
#include "core/net/net_connection_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <uv.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/threading/looper_checker.h"
#include "core/threading/service_args.h"
#include "xqt/log/logging.h"
#include "xqt/net/proxy_setting.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/crypto.h"

namespace base::net {

// The transport's delegate for one attempt. A transport holds it weakly and
// the client keeps only the current one, so a transport of an attempt that
// was cleaned up reports nothing.
class TransportRelay : public NetConnection::Delegate {
 public:
  TransportRelay(std::weak_ptr<NetConnectionClient> client, uint64_t attempt)
      : client_(std::move(client)), attempt_(attempt) {}

  void OnConnected() override {
    // The locked pointer keeps the client alive for the whole call, even if its last outside owner
    // lets go meanwhile. The attempt number passed along lets the client drop a report that
    // belongs to an earlier attempt.
    if (auto client = client_.lock())
      client->OnTransportConnected(attempt_);
  }
  void OnTlsHandshaked() override {
    if (auto client = client_.lock())
      client->OnTransportTlsHandshaked(attempt_);
  }
  int HandleSSLVerify(int verify_error,
                      const std::string& subject,
                      const std::string& issuer,
                      const std::tm& not_after) override {
    if (auto client = client_.lock())
      return client->OnTransportSSLVerify(attempt_, verify_error, subject, issuer, not_after);
    return 0;
  }
  void OnSocks5Handshaked() override {
    if (auto client = client_.lock())
      client->OnTransportSocks5Handshaked(attempt_);
  }
  void OnDataSent(unsigned int size) override {
    if (auto client = client_.lock())
      client->OnTransportDataSent(attempt_, size);
  }
  void OnDataReceived(unsigned char* data, unsigned int size) override {
    if (auto client = client_.lock())
      client->OnTransportDataReceived(attempt_, data, size);
  }
  void OnDisconnected(ConnectionErrCode code, int detail) override {
    if (auto client = client_.lock())
      client->OnTransportDisconnected(attempt_, code, detail);
  }

  // CancelAttempt compares this number before it drops the relay, so that a late cancel leaves the
  // relay of a newer attempt alone.
  uint64_t attempt() const { return attempt_; }

 private:
  std::weak_ptr<NetConnectionClient> client_;
  const uint64_t attempt_;
};

struct NetConnectionClient::Pending {
  // A lookup in flight, with its attempt and when the attempt began to
  // resolve.
  std::shared_ptr<DnsRequest> dns_request;
  // Kept beside the request so that CancelAttempt can tell whether the lookup in flight is the one
  // it was asked to end or belongs to a later Connect.
  uint64_t dns_attempt = 0;
  int64_t resolve_start_ns = 0;
  // The delegate of a transport made while an earlier one still had the
  // mark; replaced by the next transport's, so the earlier goes quiet.
  std::shared_ptr<TransportRelay> relay;
};

namespace {

// Drawn once, on first use, and then shared by every client in the process. Initialisation of a
// function's static is thread-safe, so clients may be made on several threads at once.
const std::string& ProcessIdPart() {
  static const std::string part = util::crypto::RandomBytes(2);
  return part;
}

// The first client gets 1. The counter is atomic, so two clients made at the same time on
// different threads still get different numbers.
uint64_t NextIdNumber() {
  static std::atomic<uint64_t> sequence{0};
  return ++sequence;
}

// Two closed ranges of codes are worth another try, -128 to -101 and -298 to -201, less the cancel
// code of each. A code of -150 or -300 lies outside both and ends the connection, and so does 0,
// the code of an orderly close.
bool IsRetryable(int code) {
  return (code >= -128 && code <= -101 && code != kConnDnsCancelled) ||
         (code >= -298 && code <= -201 && code != kConnConnectCancelled);
}

}  // namespace

Connection::~Connection() = default;
Connection::Statistics::Statistics() = default;
Connection::Statistics::Statistics(const Statistics&) = default;
Connection::Statistics::Statistics(Statistics&&) noexcept = default;
Connection::Statistics& Connection::Statistics::operator=(const Statistics&) = default;
Connection::Statistics& Connection::Statistics::operator=(Statistics&&) noexcept = default;
Connection::Statistics::~Statistics() = default;

ConnectionDelegate::~ConnectionDelegate() = default;
// The hooks with an empty body here are optional: a delegate overrides just those it wants to
// hear.
void ConnectionDelegate::OnBadConnectionHint(const std::string&,
                                             const std::string&,
                                             ConnectionErrCode,
                                             int) {}
void ConnectionDelegate::OnDnsResolved(unsigned long long, const std::string&) {}
void ConnectionDelegate::OnConnectivityCheckd(bool, const std::string&) {}
int ConnectionDelegate::HandleSSLVerify(int,
                                        const std::string&,
                                        const std::string&,
                                        const std::tm&) {
  return 0;
}

// Gives null when there are no properties or no looper can be had, so callers must check the
// result. The client has to be owned by a shared_ptr, as here, because its looper tasks take weak
// pointers to it through shared_from_this.
std::shared_ptr<Connection> CreateConnection(ConnectionType type,
                                             ConnectionDelegate* delegate,
                                             std::shared_ptr<NetConnectionProperties> properties,
                                             std::shared_ptr<base::threading::Looper> looper) {
  if (!properties) {
    XQT_LOG(1) << "connection without properties";
    return nullptr;
  }
  looper = base::threading::ServiceLooperOrNull(std::move(looper), "connection");
  if (!looper)
    return nullptr;
  return std::make_shared<NetConnectionClient>(type, delegate, std::move(properties),
                                               std::move(looper));
}

std::shared_ptr<Connection> CreateTlsTcpConnection(
    ConnectionDelegate* delegate,
    std::shared_ptr<NetConnectionProperties> properties) {
  // The null looper is passed on to ServiceLooperOrNull, which settles the looper to use.
  return CreateConnection(kConnectionTypeTlsTcp, delegate, std::move(properties), nullptr);
}

std::shared_ptr<Connection> CreateTlsTcpConnection(
    ConnectionDelegate* delegate,
    std::shared_ptr<NetConnectionProperties> properties,
    std::shared_ptr<base::threading::Looper> looper) {
  return CreateConnection(kConnectionTypeTlsTcp, delegate, std::move(properties),
                          std::move(looper));
}

NetConnectionClient::NetConnectionClient(ConnectionType type,
                                         ConnectionDelegate* delegate,
                                         std::shared_ptr<NetConnectionProperties> properties,
                                         std::shared_ptr<base::threading::Looper> looper)
    : base::StateHolder<ConnectionState, StateMutex>(kConnectionIdle),
      properties_(std::move(properties)),
      looper_(std::move(looper)),
      id_number_(NextIdNumber()),
      created_at_ns_(base::GetSteadyNowNsec()),
      delegate_(delegate) {
  // A type already set in the properties wins over the argument, which only fills in the default.
  // The properties object is shared with the caller, who sees this change and the later ones to
  // retry_times, via_proxy and dns_resolver.
  if (properties_->connection_type == kConnectionTypeDefault)
    properties_->connection_type = type;
}

std::string NetConnectionClient::connection_id() const {
  // Made at its exact size (appending would double the capacity): the
  // transport keeps its copy as long as it lives.
  char text[64];
  const int size = std::snprintf(text, sizeof(text), "[conn:%s_%llu]", ProcessIdPart().c_str(),
                                 static_cast<unsigned long long>(id_number_));
  // snprintf returns the length the full text would need, not what it wrote. Were that 70, the
  // buffer would hold 63 characters and a terminator, so the length is capped at 63; a negative
  // result, which means an error, gives an empty string.
  return std::string(text, size > 0 ? std::min(static_cast<size_t>(size), sizeof(text) - 1) : 0);
}

// Looper tasks hold this instead of a strong pointer, so a queued task doesn't prolong the
// client's life. It works only while a shared_ptr owns the client, hence not in the constructor or
// the destructor.
std::weak_ptr<NetConnectionClient> NetConnectionClient::WeakSelf() {
  return std::static_pointer_cast<NetConnectionClient>(shared_from_this());
}

// Pending exists only while a lookup or a relay needs it, so an established connection that uses
// neither carries just a null pointer. The reference returned is dead once ReleasePendingIfEmpty
// or DoCleanup frees the struct.
NetConnectionClient::Pending& NetConnectionClient::MakePending() {
  if (!pending_)
    pending_ = std::make_unique<Pending>();
  return *pending_;
}

void NetConnectionClient::ReleasePendingIfEmpty() {
  if (pending_ && !pending_->dns_request && !pending_->relay)
    pending_.reset();
}

// Drops the client's reference without cancelling the lookup. It is for requests that have already
// answered or failed; those still running are cancelled by the caller first.
void NetConnectionClient::ForgetDnsRequest() {
  if (!pending_)
    return;
  pending_->dns_request.reset();
  ReleasePendingIfEmpty();
}

// Picks who listens to the next transport. The client itself listens when the mark is free, which
// saves a relay. If attempt 1 was cleaned up but its transport has not yet sent its last report,
// the mark is still taken, and attempt 2 gets a relay carrying its own number.
std::shared_ptr<NetConnection::Delegate> NetConnectionClient::DelegateFor(uint64_t attempt) {
  XQT_DCHECK_CALLED_ON(looper_);
  // A newer transport replaces the relay of an older one, which goes quiet.
  if (pending_) {
    pending_->relay.reset();
    ReleasePendingIfEmpty();
  }
  if (transport_attempt_ == 0) {
    transport_attempt_ = attempt;
    return shared_from_this();
  }
  // The relay's only lasting owner is pending_, so resetting that pointer is enough to silence the
  // transport that uses it.
  std::shared_ptr<TransportRelay> relay = std::make_shared<TransportRelay>(WeakSelf(), attempt);
  MakePending().relay = relay;
  return relay;
}

// Silences the marked transport without freeing the mark, which stays taken until that transport's
// OnDisconnected. An attempt of 0 matches whatever transport has the mark; another number matches
// only its own, so cancelling an old attempt can't mute a newer one.
void NetConnectionClient::IgnoreMarkedTransport(uint64_t attempt) {
  if (transport_attempt_ != 0 && (attempt == 0 || transport_attempt_ == attempt))
    transport_attempt_ = kIgnoredTransport;
}

void NetConnectionClient::OnConnected() {
  // The client's own delegate methods get no attempt number from the transport, so they supply the
  // one stored with the mark. From there on they share the path of the relays.
  if (MarkedTransportHeard())
    OnTransportConnected(transport_attempt_);
}

void NetConnectionClient::OnTlsHandshaked() {
  if (MarkedTransportHeard())
    OnTransportTlsHandshaked(transport_attempt_);
}

int NetConnectionClient::HandleSSLVerify(int verify_error,
                                         const std::string& subject,
                                         const std::string& issuer,
                                         const std::tm& not_after) {
  if (!MarkedTransportHeard())
    return 0;
  return OnTransportSSLVerify(transport_attempt_, verify_error, subject, issuer, not_after);
}

void NetConnectionClient::OnSocks5Handshaked() {
  if (MarkedTransportHeard())
    OnTransportSocks5Handshaked(transport_attempt_);
}

void NetConnectionClient::OnDataSent(unsigned int size) {
  if (MarkedTransportHeard())
    OnTransportDataSent(transport_attempt_, size);
}

void NetConnectionClient::OnDataReceived(unsigned char* data, unsigned int size) {
  if (MarkedTransportHeard())
    OnTransportDataReceived(transport_attempt_, data, size);
}

void NetConnectionClient::OnDisconnected(ConnectionErrCode code, int detail) {
  // The transport's last report: the mark is free for the next transport.
  const bool heard = MarkedTransportHeard();
  const uint64_t attempt = transport_attempt_;
  transport_attempt_ = 0;
  if (heard)
    OnTransportDisconnected(attempt, code, detail);
}

NetConnectionClient::~NetConnectionClient() {
  if (Trace()) {
    XQT_LOG(6) << connection_id() << "Destroy and has a life of "
               << base::GetElapsedMsec(created_at_ns_) << " ms.";
  }
  // Timers go first, then the delegate. Waiting for delegate_mutex_ also means that a callback
  // running on another thread has returned before the members are torn down.
  RemoveConnectTimeout();
  RemoveReconnect();
  {
    std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
    delegate_ = nullptr;
  }
  // No task can reach this object any more; what is left of the attempt is
  // closed on the looper without it.
  {
    std::lock_guard<StateMutex> guard(mutex());
    SetStateUnsafe(kConnectionIdle);
    properties_->retry_times = 0;
    attempt_.fetch_add(1);
  }
  std::shared_ptr<DnsRequest> request = pending_ ? std::move(pending_->dns_request) : nullptr;
  pending_.reset();
  std::shared_ptr<NetConnection> transport = transport_.Get();
  transport_.Reset();
  std::shared_ptr<DnsResolver> resolver = properties_->dns_resolver;
  if (transport || request) {
    // The task captures the transport, request and resolver but not this, since the client is gone
    // by the time a queued task runs. The shared pointers keep the three alive until they are
    // closed on the looper.
    looper_->Execute([transport, request, resolver] {
      if (transport)
        transport->Disconnect();
      if (request && resolver)
        resolver->Cancel(request);
    });
  }
}

// Moves the state only if the attempt is still current and the state is the expected one, both
// checked under one lock. Disconnect on another thread therefore can't slip in between: if it has
// raised attempt 3 to 4, a late success of attempt 3 gets false and changes nothing.
bool NetConnectionClient::Transition(uint64_t attempt, ConnectionState from, ConnectionState to) {
  std::lock_guard<StateMutex> guard(mutex());
  if (attempt_.load() != attempt || CurrentStateUnsafe() != from)
    return false;
  SetStateUnsafe(to);
  return true;
}

bool NetConnectionClient::IsAlive() {
  return CurrentState() != kConnectionIdle;
}

// Sending is possible before TLS starts and after it is done, but not during the TLS handshake or
// the proxy handshake. The answer is a snapshot: the state may change right after it is read.
bool NetConnectionClient::IsSendable() {
  ConnectionState state = CurrentState();
  return state == kConnectionConnected || state == kConnectionTlsConnected;
}

uint32_t NetConnectionClient::RetryTimes() {
  // Disconnect and the destructor write retry_times under this mutex, so it is read under it too.
  std::lock_guard<StateMutex> guard(mutex());
  return properties_->retry_times;
}

// stage_ns_ holds the start of the attempt until NotifyConnected replaces it with the moment of
// connecting, so it counts only once connected_ is set. A disconnect leaves connected_ as it is,
// which lets the closing log lines still report the duration.
int64_t NetConnectionClient::MsSinceConnected() const {
  return connected_.load() ? base::GetElapsedMsec(stage_ns_.load()) : 0;
}

// Claims the idle state and takes a new attempt number in one locked step, so of two callers at
// once only one gets true. True means that the attempt has begun; its outcome comes later through
// the delegate.
bool NetConnectionClient::Connect() {
  uint64_t attempt;
  {
    std::lock_guard<StateMutex> guard(mutex());
    if (CurrentStateUnsafe() != kConnectionIdle)
      return false;
    SetStateUnsafe(kConnectionConnecting);
    attempt = attempt_.fetch_add(1) + 1;
    // A fresh attempt replaces a reconnect that is still waiting.
    is_waiting_for_reconnect_.store(false);
  }
  RemoveReconnect();
  connected_.store(false);
  stage_ns_.store(base::GetSteadyNowNsec());
  const bool on_looper = base::threading::LooperThread::IsCurrentLooper(looper_);
  std::weak_ptr<NetConnectionClient> weak_self = WeakSelf();
  // The number travels with the task. If Disconnect runs before the looper gets here,
  // StartDnsResolve finds the attempt outdated and does nothing.
  uint64_t posted = looper_->Execute([weak_self, attempt] {
    if (auto self = weak_self.lock())
      self->StartDnsResolve(attempt);
  });
  // An id of 0 counts as a refusal only when the caller is on another thread. On the looper's own
  // thread it is not taken as a failure. After a refusal, Transition puts the state back to idle
  // so that Connect can be tried again.
  if (!on_looper && posted == 0) {
    // A looper that takes nothing would leave the attempt connecting for ever.
    XQT_LOG(3) << connection_id() << "looper " << looper_->Name() << " refused the connect";
    Transition(attempt, kConnectionConnecting, kConnectionIdle);
    return false;
  }
  return true;
}

void NetConnectionClient::StartDnsResolve(uint64_t attempt) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!IsCurrent(attempt) || CurrentState() != kConnectionConnecting)
    return;
  if (Trace()) {
    XQT_LOG(6) << connection_id() << "Start dns ...";
  }
  const int64_t start_ns = base::GetSteadyNowNsec();
  ProxySetting* proxy = ProxySetting::GetSharedInstance();
  // With a proxy on, it is the proxy's host and port that are resolved and connected to. via_proxy
  // records the choice for this attempt, and OnTransportConnected reads it to decide whether a
  // SOCKS5 handshake comes next.
  if (proxy->IsEnabled()) {
    ProxyInfo info = proxy->GetProxyInfo();
    properties_->via_proxy = true;
    DoDnsResolve(attempt, info.host, info.port, properties_->dns_timeout, start_ns);
  } else {
    properties_->via_proxy = false;
    DoDnsResolve(attempt, properties_->host, properties_->port, properties_->dns_timeout, start_ns);
  }
}

void NetConnectionClient::DoDnsResolve(uint64_t attempt,
                                       const std::string& host,
                                       int port,
                                       int64_t timeout,
                                       int64_t start_ns) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (host.empty()) {
    XQT_LOG(1) << "host is empty";
  }
  sockaddr_storage literal{};
  if (uv_ip4_addr(host.c_str(), port, reinterpret_cast<sockaddr_in*>(&literal)) == 0 ||
      uv_ip6_addr(host.c_str(), port, reinterpret_cast<sockaddr_in6*>(&literal)) == 0) {
    OnDnsResolved(attempt, host, &literal, start_ns);
    return;
  }
  if (!properties_->dns_resolver)
    properties_->dns_resolver = DnsResolver::GetGlobal();
  std::shared_ptr<DnsResolver> resolver = properties_->dns_resolver;
  if (pending_ && pending_->dns_request) {
    XQT_LOG(1) << connection_id() << "CodeBug: dns req is not null";
    resolver->Cancel(pending_->dns_request);
    ForgetDnsRequest();
  }
  // A negative timeout is raised to 0 first, since the cast to unsigned would turn -1 into an
  // enormous wait.
  std::shared_ptr<DnsRequest> request = CreateDnsRequest(
      host, port, static_cast<uint64_t>(timeout < 0 ? 0 : timeout),
      base::threading::LooperThread::CurrentLooper(), connection_id(), false, false);
  if (!request) {
    HandleDnsError(attempt, kConnDnsFailed, kConnDetailUnknown);
    return;
  }
  // The request is recorded before Lookup is called, because OnDnsResult accepts an answer only
  // from the request stored here. An answer that came during Lookup would otherwise be dropped.
  Pending& pending = MakePending();
  pending.dns_request = request;
  pending.dns_attempt = attempt;
  pending.resolve_start_ns = start_ns;
  std::weak_ptr<NetConnectionClient> weak_self = WeakSelf();
  // The callback keeps a plain pointer, used only to compare identity. A shared pointer would make
  // the request own a callback that owns the request, and neither would be freed.
  DnsRequest* raw = request.get();
  request->SetCallback(
      std::make_shared<DnsRequest::Callback>([weak_self, attempt, raw](DnsResult& result) {
        if (auto self = weak_self.lock())
          self->OnDnsResult(attempt, raw, result);
      }));
  resolver->Lookup(request);
}

void NetConnectionClient::OnDnsResult(uint64_t attempt, DnsRequest* request, DnsResult& result) {
  XQT_DCHECK_CALLED_ON(looper_);
  XQT_LOG(7) << "Dns result callback,connection_id = " << connection_id();
  // Three checks drop an unwanted answer: the attempt has been replaced, the lookup has been
  // forgotten, or a different request is now stored.
  if (!IsCurrent(attempt) || !pending_ || pending_->dns_request.get() != request)
    return;
  // Dropping our reference below must not end the request while it calls us.
  std::shared_ptr<DnsRequest> keep = pending_->dns_request;
  if (result.error != 0) {
    // An answer with an error is never connected to: a text that is no
    // address literal leaves only a placeholder socket address behind.
    HandleDnsError(attempt, result.error, result.detail_error);
    return;
  }
  if (result.addresses.empty() || result.socket_address == nullptr) {
    HandleDnsError(attempt, kConnDnsFailed, kConnDetailUnknown);
    return;
  }
  HandleDnsResolved(attempt, result.addresses[0].ip, result.socket_address,
                    pending_->resolve_start_ns);
}

void NetConnectionClient::HandleDnsResolved(uint64_t attempt,
                                            const std::string& ip,
                                            void* socket_address,
                                            int64_t start_ns) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (is_valid_.load())
    OnDnsResolved(attempt, ip, socket_address, start_ns);
  else {
    XQT_LOG(3) << "is_valid_ = false , connection_id = [" << connection_id() << "]";
  }
}

void NetConnectionClient::HandleDnsError(uint64_t attempt, int code, int detail) {
  XQT_DCHECK_CALLED_ON(looper_);
  XQT_LOG(3) << connection_id() << "Dns resolved error:" << code << ", detail_error = " << detail
             << ", host:" << properties_->host;
  // The lookup is over, so it is forgotten before the failure is reported; the cleanup that
  // follows then has no request to cancel. From here a lookup failure takes the same path as a
  // lost transport, retries included.
  ForgetDnsRequest();
  OnTransportDisconnected(attempt, static_cast<ConnectionErrCode>(code), detail);
}

void NetConnectionClient::OnDnsResolved(uint64_t attempt,
                                        const std::string& address,
                                        void* socket_address,
                                        int64_t start_ns) {
  XQT_DCHECK_CALLED_ON(looper_);
  // Ends the lookup stage, whether the address came from a lookup or was a literal, and starts the
  // transport. The request is let go before the checks, so it is released even when the attempt
  // turns out to be outdated.
  ForgetDnsRequest();
  ConnectionState state = CurrentState();
  if (!IsCurrent(attempt) || state != kConnectionConnecting) {
    XQT_LOG(1) << "state is error: " << static_cast<int>(state);
    return;
  }
  int64_t cost = base::GetElapsedMsec(start_ns);
  if (Trace()) {
    XQT_LOG(6) << connection_id() << "Dns resolved success as [" << address << "] and cost " << cost
               << " ms for host:" << properties_->host;
  }
  std::shared_ptr<ConnectionBuilder> builder = properties_->connection_builder
                                                   ? properties_->connection_builder
                                                   : GetDefaultConnectionBuilder();
  std::shared_ptr<NetConnection::Delegate> delegate = DelegateFor(attempt);
  std::shared_ptr<NetConnection> transport = builder->CreateConnection(properties_, delegate);
  // A transport that is never started reports nothing: it keeps no mark.
  auto drop_unstarted = [&] {
    if (delegate.get() == static_cast<NetConnection::Delegate*>(this))
      transport_attempt_ = 0;
  };
  statistics_.ip = address;

  // The reported lookup time is capped at the timeout times the retry count. With a timeout of
  // 5000 and 3 retries the cap is 15000, so a measured 20000 ms, as after the process was
  // suspended, is reported as 15000. With 0 retries the cap is 0 and the stored dns_cost_time is
  // left as it was.
  const int64_t cap = properties_->dns_timeout * static_cast<int64_t>(RetryTimes());
  if (cap < cost) {
    cost = cap;
    XQT_LOG(6) << "max cost time should not longer than timeout * retry times, must be resolved "
                  "after frozen";
  }
  if (cost != 0)
    statistics_.dns_cost_time = cost;
  statistics_.host = properties_->host;
  statistics_.port = properties_->port;
  {
    std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
    if (delegate_)
      delegate_->OnDnsResolved(static_cast<unsigned long long>(cost), ip());
  }
  // The delegate has just run and may have called Disconnect. The transport is not yet in
  // transport_ at this point, so that call couldn't have closed it; it is given up here without
  // having been started.
  if (!IsCurrent(attempt)) {
    drop_unstarted();
    return;  // the delegate disconnected meanwhile
  }

  if (!transport) {
    drop_unstarted();
    transport_.Reset();
    FailWithoutTransport(attempt);
    return;
  }
  transport->SetConnectionId(connection_id());
  transport_.Set(std::shared_ptr<NetConnection>(transport));
  std::weak_ptr<NetConnectionClient> weak_self = WeakSelf();
  // The timer starts after the lookup and is removed by NotifyConnected, so it covers the connect
  // and a proxy handshake but neither the lookup nor TLS. Its id is stored before Connect is
  // called, so that a result reported from within that call can already remove it.
  uint64_t id = looper_->PostRunnable(
      [weak_self, attempt] {
        if (auto self = weak_self.lock())
          self->OnConnectTimeout(attempt);
      },
      properties_->connect_timeout < 0 ? 0 : properties_->connect_timeout);
  uint64_t previous = timeout_task_id_.exchange(id);
  if (previous != 0)
    looper_->RemoveMsg(previous);
  transport->Connect(address, socket_address);
}

void NetConnectionClient::FailWithoutTransport(uint64_t attempt) {
  XQT_DCHECK_CALLED_ON(looper_);
  // The builder would refuse again, so this is not retried.
  XQT_LOG(3) << connection_id() << "no transport for connection type "
             << properties_->connection_type;
  // Going idle through Transition makes sure that the delegate hears of the failure once, and not
  // at all if Disconnect came first.
  if (!Transition(attempt, kConnectionConnecting, kConnectionIdle))
    return;
  is_valid_.store(false);
  RemoveConnectTimeout();
  OnBadConnectionHint(properties_->host, ip(), kConnConnectFailed, kConnDetailUnknown);
  DoCleanup();
  std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
  if (delegate_)
    delegate_->OnDisconnected(this, kConnConnectFailed);
}

void NetConnectionClient::OnConnectTimeout(uint64_t attempt) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!IsCurrent(attempt))
    return;
  // Whoever swaps the id for 0 owns the timeout. If RemoveConnectTimeout took it first, a timer
  // task that was already on its way finds 0 and does nothing.
  if (timeout_task_id_.exchange(0) != 0)
    OnTransportDisconnected(attempt, kConnConnectTimeout, 0);
}

void NetConnectionClient::OnTransportConnected(uint64_t attempt) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!IsCurrent(attempt))
    return;
  // The resolver can be null here: an address literal skips the lookup that would have set the
  // default one.
  std::shared_ptr<DnsResolver> resolver = properties_->dns_resolver;
  if (!ip().empty() && resolver)
    resolver->MarkAddress(properties_->host, ip(), true);
  if (properties_->via_proxy) {
    // Through a proxy, a connected transport has only reached the proxy. The delegate hears
    // OnConnected later, from OnTransportSocks5Handshaked.
    if (Transition(attempt, kConnectionConnecting, kConnectionProxyHandshaking))
      Socks5Handshake();
    else
      OnBadConnectionHint(properties_->host, properties_->host, kConnProxyFailed,
                          kConnDetailUnknown);
    return;
  }
  if (Transition(attempt, kConnectionConnecting, kConnectionConnected)) {
    std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
    // Without a delegate, NotifyConnected returns false and TLS is not started.
    if (!NotifyConnected())
      return;
  }
  // Called after the delegate's OnConnected has returned and the lock is released. If the delegate
  // disconnected or began TLS itself in that callback, TlsHandshake finds a state other than
  // connected and returns false, so the handshake is not started twice.
  StartTlsIfAsked();
}

void NetConnectionClient::OnTransportSocks5Handshaked(uint64_t attempt) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!IsCurrent(attempt))
    return;
  if (Transition(attempt, kConnectionProxyHandshaking, kConnectionConnected)) {
    std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
    if (!NotifyConnected())
      return;
  }
  StartTlsIfAsked();
}

void NetConnectionClient::StartTlsIfAsked() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (properties_->tls_after_connect) {
    XQT_LOG(7) << "Start tls , host = " << properties_->host;
    TlsHandshake();
  }
}

// The caller must hold delegate_mutex_, since delegate_ is tested and called here without taking
// it. The elapsed time is read before stage_ns_ is overwritten, because from then on the clock
// counts the connected time.
bool NetConnectionClient::NotifyConnected() {
  XQT_DCHECK_CALLED_ON(looper_);
  int64_t cost = base::GetElapsedMsec(stage_ns_.load());
  stage_ns_.store(base::GetSteadyNowNsec());
  connected_.store(true);
  if (Trace()) {
    XQT_LOG(6) << connection_id() << "Connected success and cost " << cost << " ms.";
  }
  if (cost != 0)
    statistics_.connect_cost_time = cost;
  // Counted whatever the cost: a loopback connect often takes under 1 ms.
  statistics_.retry_count = static_cast<int>(retry_count_.load());
  RemoveConnectTimeout();
  if (!delegate_)
    return false;
  delegate_->OnConnected(this);
  return true;
}

// Only the connected state lets this start, and the change to handshaking is made under the lock,
// so a second call returns false. True means the request was handed to the looper; success is
// reported through OnTlsHandshakeDone.
bool NetConnectionClient::TlsHandshake() {
  {
    std::lock_guard<StateMutex> guard(mutex());
    if (CurrentStateUnsafe() != kConnectionConnected)
      return false;
    SetStateUnsafe(kConnectionTlsHandshaking);
  }
  std::weak_ptr<NetConnection> weak_transport = transport_.Get();
  // The weak pointer lets the task end quietly if the transport was released before the looper
  // reached it.
  looper_->Execute([weak_transport] {
    if (auto transport = weak_transport.lock())
      transport->TlsHandshake();
  });
  return true;
}

void NetConnectionClient::OnTransportTlsHandshaked(uint64_t attempt) {
  XQT_DCHECK_CALLED_ON(looper_);
  // Transition checks the attempt as well as the state, so no separate test is needed. A second
  // report finds the state already moved on and is dropped.
  if (!Transition(attempt, kConnectionTlsHandshaking, kConnectionTlsConnected))
    return;
  std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
  if (delegate_)
    delegate_->OnTlsHandshakeDone(this);
}

int NetConnectionClient::OnTransportSSLVerify(uint64_t attempt,
                                              int verify_error,
                                              const std::string& subject,
                                              const std::string& issuer,
                                              const std::tm& not_after) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!IsCurrent(attempt))
    return 0;
  std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
  return delegate_ ? delegate_->HandleSSLVerify(verify_error, subject, issuer, not_after) : 0;
}

// OnTransportConnected has already set the proxy handshaking state, so unlike TlsHandshake this
// neither checks nor changes it.
bool NetConnectionClient::Socks5Handshake() {
  std::weak_ptr<NetConnection> weak_transport = transport_.Get();
  looper_->Execute([weak_transport] {
    if (auto transport = weak_transport.lock())
      transport->Socks5Handshake();
  });
  return true;
}

bool NetConnectionClient::Send(const std::string& data) {
  if (!IsSendable())
    return false;
  // The bytes are copied because the looper may send them after the caller's string is gone. True
  // from any Send means the data was accepted for sending, not that it was sent.
  SendBytes(std::make_shared<std::vector<uint8_t>>(data.begin(), data.end()));
  return true;
}

bool NetConnectionClient::Send(const uint8_t* data, size_t size) {
  // A null pointer is accepted with size 0 and gives an empty vector; null with any other size is
  // refused.
  if (!IsSendable() || (data == nullptr && size != 0))
    return false;
  SendBytes(std::make_shared<std::vector<uint8_t>>(data, data + size));
  return true;
}

bool NetConnectionClient::Send(std::shared_ptr<std::vector<uint8_t>> data) {
  if (!IsSendable() || !data)
    return false;
  // No copy is made in this overload. The looper reads the same vector later, so the caller must
  // not change it after the call.
  SendBytes(std::move(data));
  return true;
}

void NetConnectionClient::SendBytes(std::shared_ptr<std::vector<uint8_t>> bytes) {
  std::weak_ptr<NetConnection> weak_transport = transport_.Get();
  looper_->Execute([weak_transport, bytes] {
    if (auto transport = weak_transport.lock())
      transport->Send(bytes);
  });
}

void NetConnectionClient::OnTransportDataSent(uint64_t attempt, unsigned int size) {
  XQT_DCHECK_CALLED_ON(looper_);
  // Byte counts and data that arrive in a state where sending isn't possible, such as during a
  // handshake, are not passed to the delegate.
  if (!IsCurrent(attempt) || !IsSendable())
    return;
  std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
  if (delegate_)
    delegate_->OnDataSent(this, size);
}

void NetConnectionClient::OnTransportDataReceived(uint64_t attempt,
                                                  unsigned char* data,
                                                  unsigned int size) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!IsCurrent(attempt) || !IsSendable())
    return;
  std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
  // The transport's buffer is passed straight through without a copy, so the delegate should take
  // what it needs before it returns.
  if (delegate_)
    delegate_->OnDataReceived(this, data, size);
}

void NetConnectionClient::OnTransportDisconnected(uint64_t attempt,
                                                  ConnectionErrCode code,
                                                  int detail) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!IsCurrent(attempt))
    return;
  if (code != 0) {
    XQT_LOG(6) << "host = " << properties_->host << ", code = " << static_cast<int>(code);
  }
  {
    std::lock_guard<StateMutex> guard(mutex());
    // The first report of an attempt sets the state to idle; later ones stop here. When a timeout
    // and the transport's own failure both arrive, only one of them leads to a retry or to
    // OnDisconnected.
    if (attempt_.load() != attempt || CurrentStateUnsafe() == kConnectionIdle)
      return;
    SetStateUnsafe(kConnectionIdle);
  }
  is_valid_.store(false);
  RemoveConnectTimeout();
  // Cleanup comes before the delegate's callback. A delegate may call Connect from OnDisconnected,
  // and cleaning up afterwards would tear down the attempt it had just started.
  if (ReconnectIfNeed(attempt, code, detail))
    return;
  // Released at once, whether or not anybody hears of it.
  DoCleanup();
  std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
  if (delegate_) {
    XQT_LOG(7) << "host = " << properties_->host << ", code = " << static_cast<int>(code);
    delegate_->OnDisconnected(this, code);
  }
}

// Returns true when the delegate should not hear of the disconnect, either because a retry is
// scheduled or because something newer has taken over. False means that the connection is
// finished.
bool NetConnectionClient::ReconnectIfNeed(uint64_t attempt, ConnectionErrCode code, int detail) {
  XQT_DCHECK_CALLED_ON(looper_);
  const std::string& host = properties_->host;
  if (code >= -498 && code <= -101)
    OnBadConnectionHint(host, ip(), code, detail);
  std::shared_ptr<DnsResolver> resolver = properties_->dns_resolver;
  // Only codes in the connect range count against the address. A failed lookup says nothing about
  // whether the address can be reached.
  if (!ip().empty() && resolver && code >= -298 && code <= -201 && code != kConnConnectCancelled)
    resolver->MarkAddress(host, ip(), false);

  bool schedule = false;
  bool swallowed = false;
  uint32_t retry = 0;
  {
    std::lock_guard<StateMutex> guard(mutex());
    // The hint above ran delegate code, which may have called Connect or Disconnect, so attempt
    // and state are checked again under the lock.
    if (attempt_.load() != attempt || CurrentStateUnsafe() != kConnectionIdle) {
      swallowed = true;  // a newer attempt owns the client now
    } else if (retry_count_.load() < properties_->retry_times && IsRetryable(code)) {
      is_waiting_for_reconnect_.store(true);
      is_valid_.store(true);
      retry = retry_count_.fetch_add(1) + 1;
      schedule = true;
    } else if (is_waiting_for_reconnect_.load()) {
      swallowed = true;
    }
  }
  if (schedule) {
    if (Trace()) {
      XQT_LOG(3) << connection_id() << "Error[" << static_cast<int>(code) << "] occurred, retry "
                 << retry << " after " << properties_->reconnect_delay << " ms, host:" << host
                 << ", ip:" << ip();
    }
    // The failed attempt is closed now instead of after the delay, so its transport doesn't stay
    // open while the client waits.
    DoCleanup();
    std::weak_ptr<NetConnectionClient> weak_self = WeakSelf();
    uint64_t id = looper_->PostRunnable(
        [weak_self] {
          if (auto self = weak_self.lock())
            self->DoReconnect();
        },
        properties_->reconnect_delay < 0 ? 0 : properties_->reconnect_delay);
    reconnect_task_id_.store(id);
    return true;
  }
  if (swallowed) {
    XQT_LOG(6) << connection_id()
               << " Receive the cancel event from DoCleanup() before DoReconnect()";
    return true;
  }
  if (Trace()) {
    if (code == 0) {
      XQT_LOG(6) << connection_id() << "Disconnect after connected " << MsSinceConnected()
                 << " ms.";
    } else {
      XQT_LOG(3) << connection_id() << "Disconnect as error[" << static_cast<int>(code)
                 << "] occurred after connected " << MsSinceConnected() << " ms.";
    }
  }
  return false;
}

void NetConnectionClient::DoReconnect() {
  XQT_DCHECK_CALLED_ON(looper_);
  // The task is already running, so its id is cleared first; RemoveReconnect inside Connect then
  // has nothing to remove.
  reconnect_task_id_.store(0);
  bool waiting;
  {
    std::lock_guard<StateMutex> guard(mutex());
    // Connect and Disconnect clear this flag. If either ran after the task had left the queue, the
    // exchange yields false and the reconnect is given up.
    waiting = is_waiting_for_reconnect_.exchange(false);
  }
  XQT_LOG(6) << "connection_id = " << connection_id() << ",is_waiting_for_reconnect_ = " << waiting;
  if (!waiting)
    return;
  DoCleanup();
  Connect();
}

void NetConnectionClient::DoCleanup() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (pending_ && pending_->dns_request) {
    if (properties_->dns_resolver)
      properties_->dns_resolver->Cancel(pending_->dns_request);
    else
      pending_->dns_request->Cancel();
    XQT_LOG(6) << connection_id() << "cancel dns request";
  }
  pending_.reset();
  // The order matters: the transport is ignored and taken out of transport_ before it is told to
  // disconnect. Its closing report, even if it comes from within that call, is then not mistaken
  // for a new failure.
  IgnoreMarkedTransport(0);
  std::shared_ptr<NetConnection> transport = transport_.Get();
  transport_.Reset();
  if (transport)
    transport->Disconnect();
}

// Finishes on the looper what Disconnect began, possibly after another Connect. Say attempt 4 is
// disconnected, which raises the number to 5, and a new Connect takes 6: the cancel for 4 compares
// numbers and leaves the lookup and relay of 6 untouched.
void NetConnectionClient::CancelAttempt(uint64_t attempt) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (pending_ && pending_->dns_request && pending_->dns_attempt == attempt) {
    if (properties_->dns_resolver)
      properties_->dns_resolver->Cancel(pending_->dns_request);
    else
      pending_->dns_request->Cancel();
    pending_->dns_request.reset();
    XQT_LOG(6) << connection_id() << "cancel dns request";
  }
  if (pending_ && pending_->relay && pending_->relay->attempt() == attempt)
    pending_->relay.reset();
  ReleasePendingIfEmpty();
  IgnoreMarkedTransport(attempt);
}

// Ends the attempt without calling the delegate's OnDisconnected: raising the number makes the
// transport's own report outdated. It returns false when already idle, though a waiting reconnect
// is still called off. retry_times stays 0 afterwards, so a later Connect gets no retries unless
// the properties are set again.
bool NetConnectionClient::Disconnect() {
  ConnectionState previous;
  uint64_t attempt;
  {
    std::lock_guard<StateMutex> guard(mutex());
    is_waiting_for_reconnect_.store(false);
    properties_->retry_times = 0;
    previous = CurrentStateUnsafe();
    attempt = attempt_.load();
    if (previous != kConnectionIdle) {
      SetStateUnsafe(kConnectionIdle);
      attempt_.fetch_add(1);
    }
  }
  RemoveReconnect();
  if (previous == kConnectionIdle)
    return false;
  RemoveConnectTimeout();
  if (Trace()) {
    if (previous == kConnectionConnected || previous == kConnectionTlsHandshaking ||
        previous == kConnectionTlsConnected) {
      XQT_LOG(6) << connection_id() << "Disconnect by outside after connected "
                 << MsSinceConnected() << " ms.";
    } else {
      XQT_LOG(6) << connection_id() << "Disconnect by outside.";
    }
  }
  std::shared_ptr<NetConnection> transport = transport_.Get();
  transport_.Reset();
  std::weak_ptr<NetConnectionClient> weak_self = WeakSelf();
  // The task holds the transport strongly, because transport_ has already let go of it and it must
  // live until it is closed on the looper.
  looper_->Execute([transport, weak_self, attempt] {
    if (transport)
      transport->Disconnect();
    if (auto self = weak_self.lock())
      self->CancelAttempt(attempt);
  });
  return true;
}

void NetConnectionClient::RemoveConnectTimeout() {
  // Swapping in 0 hands the id to exactly one caller, so threads that race here don't remove the
  // same message twice.
  uint64_t id = timeout_task_id_.exchange(0);
  if (id != 0)
    looper_->RemoveMsg(id);
}

void NetConnectionClient::RemoveReconnect() {
  uint64_t id = reconnect_task_id_.exchange(0);
  if (id != 0)
    looper_->RemoveMsg(id);
}

void NetConnectionClient::OnBadConnectionHint(const std::string& host,
                                              const std::string& ip,
                                              ConnectionErrCode code,
                                              int detail) {
  XQT_LOG(6) << "host:" << host << ", ip:" << ip << ", err:" << static_cast<int>(code)
             << ", detail_err: " << detail;
  // The lock is held while the delegate runs, so callers must not hold the state mutex here: a
  // delegate that calls Connect or Disconnect needs it.
  std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
  if (delegate_)
    delegate_->OnBadConnectionHint(host, ip, code, detail);
}

// Callbacks run under this mutex, so when called from another thread this returns only after a
// running callback has finished. From then on the delegate is no longer called and its owner may
// destroy it.
void NetConnectionClient::RemoveDelegate() {
  std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
  delegate_ = nullptr;
}

void NetConnectionClient::SetDelegate(ConnectionDelegate* delegate) {
  std::lock_guard<base::threading::RecursiveQueueMutex> guard(delegate_mutex_);
  // The pointer is not owned. Whoever sets it must clear it with RemoveDelegate before the
  // delegate goes away.
  delegate_ = delegate;
}

void NetConnectionClient::SetReadPaused(bool paused) {
  XQT_DCHECK_CALLED_ON(looper_);
  std::shared_ptr<NetConnection> transport = transport_.Get();
  // Pausing is an optional ability. With no transport, or with one that isn't ReadPausable, the
  // cast gives null and the request is ignored; it is not remembered for a later transport.
  if (auto* pausable = dynamic_cast<ReadPausable*>(transport.get()))
    pausable->SetReadPaused(paused);
}

Connection::Statistics& NetConnectionClient::GetStatistics() {
  // This is the live object, not a copy: later attempts overwrite its fields, and the reference is
  // valid only as long as the client.
  return statistics_;
}

}  // namespace base::net
