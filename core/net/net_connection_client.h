#ifndef XQT_CORE_NET_NET_CONNECTION_CLIENT_H_
#define XQT_CORE_NET_NET_CONNECTION_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/net/read_pausable.h"
#include "core/threading/queue_mutex.h"
#include "core/threading/recursive_queue_mutex.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/base/state_holder.h"
#include "xqt/net/connection.h"
#include "xqt/net/dns_resolver.h"
#include "xqt/net/net_connection.h"

namespace base::net {

class TransportRelay;

// The state lock of a client: one word, held for a few instructions and
// never around a call out, so an idle client stays small.
using StateMutex = base::threading::QueueMutex;

// The Connection every caller gets: resolves, has the builder make one
// transport per attempt, runs the proxy and TLS steps, reports to its
// delegate on its looper and reconnects after retryable failures.
//
// Every attempt (a Connect, an automatic reconnect) has a number taken
// under the state mutex; Disconnect moves it on too. Answers, transport
// events and time-outs of an attempt that is no longer current are
// dropped, so nothing of an earlier attempt reaches a later one.
//
// The client is itself the delegate of one transport at a time (the mark),
// noting the attempt the transport belongs to; cleaning up the attempt
// makes the client drop what that transport still reports, and the
// transport's OnDisconnected, its last report, frees the mark. A transport
// made while an earlier one still has the mark (a Disconnect whose close
// has not reached the looper yet, a transport that reports its close
// later) gets a relay of its own, as every transport once did.
//
// Pausing the reading (ReadPausable) reaches the current transport when it
// can pause; a transport made by a later attempt reads from the start.
class NetConnectionClient : public Connection,
                            public ReadPausable,
                            public NetConnection::Delegate,
                            public base::StateHolder<ConnectionState, StateMutex> {
 public:
  NetConnectionClient(ConnectionType type,
                      ConnectionDelegate* delegate,
                      std::shared_ptr<NetConnectionProperties> properties,
                      std::shared_ptr<base::threading::Looper> looper);
  ~NetConnectionClient() override;

  bool IsAlive() override;
  bool Connect() override;
  bool Disconnect() override;
  bool TlsHandshake() override;
  bool Socks5Handshake() override;
  bool Send(const std::string& data) override;
  bool Send(const uint8_t* data, size_t size) override;
  bool Send(std::shared_ptr<std::vector<uint8_t>> data) override;
  void RemoveDelegate() override;
  Statistics& GetStatistics() override;
  void SetDelegate(ConnectionDelegate* delegate) override;
  void SetReadPaused(bool paused) override;

  // Made from the client's number when asked (logs only), so the client
  // keeps no copy of the text its transport holds.
  std::string connection_id() const;

  // Transport events of attempt `attempt`, on the looper (checked in debug
  // builds, as is every member that touches the looper-only fields).
  void OnTransportConnected(uint64_t attempt);
  void OnTransportTlsHandshaked(uint64_t attempt);
  int OnTransportSSLVerify(uint64_t attempt,
                           int verify_error,
                           const std::string& subject,
                           const std::string& issuer,
                           const std::tm& not_after);
  void OnTransportSocks5Handshaked(uint64_t attempt);
  void OnTransportDataSent(uint64_t attempt, unsigned int size);
  void OnTransportDataReceived(uint64_t attempt, unsigned char* data, unsigned int size);
  void OnTransportDisconnected(uint64_t attempt, ConnectionErrCode code, int detail);

 private:
  struct Pending;

  // The mark of a transport whose attempt was cleaned up but which has not
  // said its last yet: what it reports is dropped, and later transports get
  // relays until its OnDisconnected frees the mark.
  static constexpr uint64_t kIgnoredTransport = ~uint64_t{0};

  // NetConnection::Delegate: the events of the transport marked with
  // transport_attempt_.
  void OnConnected() override;
  void OnTlsHandshaked() override;
  int HandleSSLVerify(int verify_error,
                      const std::string& subject,
                      const std::string& issuer,
                      const std::tm& not_after) override;
  void OnSocks5Handshaked() override;
  void OnDataSent(unsigned int size) override;
  void OnDataReceived(unsigned char* data, unsigned int size) override;
  void OnDisconnected(ConnectionErrCode code, int detail) override;

  bool MarkedTransportHeard() const {
    return transport_attempt_ != 0 && transport_attempt_ != kIgnoredTransport;
  }
  // Cleaning up `attempt` (0: whichever has the mark).
  void IgnoreMarkedTransport(uint64_t attempt);
  std::weak_ptr<NetConnectionClient> WeakSelf();
  // The delegate for a transport of `attempt`: this client when no other
  // transport has the mark, a relay otherwise.
  std::shared_ptr<NetConnection::Delegate> DelegateFor(uint64_t attempt);
  // The address of the current attempt, kept once in the statistics.
  const std::string& ip() const { return statistics_.ip; }
  Pending& MakePending();
  // Frees pending_ once it holds nothing.
  void ReleasePendingIfEmpty();
  void ForgetDnsRequest();

  bool IsCurrent(uint64_t attempt) const { return attempt_.load() == attempt; }
  // Under the state mutex: from -> to when attempt is current.
  bool Transition(uint64_t attempt, ConnectionState from, ConnectionState to);
  bool IsSendable();
  uint32_t RetryTimes();
  bool Trace() const { return properties_->enable_trace_log; }

  void StartDnsResolve(uint64_t attempt);
  void DoDnsResolve(uint64_t attempt,
                    const std::string& host,
                    int port,
                    int64_t timeout,
                    int64_t start_ns);
  void OnDnsResult(uint64_t attempt, DnsRequest* request, DnsResult& result);
  void HandleDnsResolved(uint64_t attempt,
                         const std::string& ip,
                         void* socket_address,
                         int64_t start_ns);
  void HandleDnsError(uint64_t attempt, int code, int detail);
  void OnDnsResolved(uint64_t attempt,
                     const std::string& address,
                     void* socket_address,
                     int64_t start_ns);
  void OnConnectTimeout(uint64_t attempt);
  void FailWithoutTransport(uint64_t attempt);
  // Under the delegate lock.
  bool NotifyConnected();
  void StartTlsIfAsked();
  bool ReconnectIfNeed(uint64_t attempt, ConnectionErrCode code, int detail);
  void DoReconnect();
  void DoCleanup();
  void CancelAttempt(uint64_t attempt);
  void RemoveConnectTimeout();
  void RemoveReconnect();
  void OnBadConnectionHint(const std::string& host,
                           const std::string& ip,
                           ConnectionErrCode code,
                           int detail);
  void SendBytes(std::shared_ptr<std::vector<uint8_t>> bytes);
  int64_t MsSinceConnected() const;

  const std::shared_ptr<NetConnectionProperties> properties_;
  const std::shared_ptr<base::threading::Looper> looper_;
  const uint64_t id_number_;

  // Changed under the state mutex.
  std::atomic<uint64_t> attempt_{0};
  std::atomic<uint32_t> retry_count_{0};
  std::atomic<bool> is_waiting_for_reconnect_{false};
  std::atomic<bool> is_valid_{true};
  // The current attempt has connected: stage_ns_ says when.
  std::atomic<bool> connected_{false};

  // When the current attempt began, and from its connect on, when it
  // connected: an idle client needs only the second.
  std::atomic<int64_t> stage_ns_{0};
  const int64_t created_at_ns_;
  std::atomic<uint64_t> timeout_task_id_{0};
  std::atomic<uint64_t> reconnect_task_id_{0};

  // Looper thread only.
  // The lookup under way and the relay of a transport that could not have
  // the mark: kept apart, as most clients have neither; null then.
  std::unique_ptr<Pending> pending_;
  // The attempt whose transport has this client as its delegate (the
  // mark); 0 when none, kIgnoredTransport after its clean-up.
  uint64_t transport_attempt_ = 0;
  Statistics statistics_;

  base::threading::RecursiveQueueMutex delegate_mutex_;
  ConnectionDelegate* delegate_;
  base::SharedPtrHolder<NetConnection> transport_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_NET_CONNECTION_CLIENT_H_
