// The HTTP client's implementation.
#ifndef XQT_CORE_NET_HTTP_CLIENT_IMPL_H_
#define XQT_CORE_NET_HTTP_CLIENT_IMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/net/http_request_impl.h"
#include "core/net/http_response_impl.h"
#include "core/net/http_response_parser.h"
#include "xqt/base/mutex.h"
#include "xqt/base/state_holder.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/net/connection.h"
#include "xqt/net/http_client.h"
#include "xqt/net/http_connection_pool.h"
#include "xqt/threading/timer.h"

namespace base::net {

// See HttpClient. The state changes under the StateHolder's mutex; the
// delegate is read and called under the recursive delegate lock; every
// other member belongs to the looper.
//
// An Execute made on the looper's thread from inside one of the client's
// own delegate calls is not posted: the request is kept and starts as soon
// as the client's entry point that made the call returns, where a posted
// task would have run only on the looper's next own-thread tick. No other
// step of the client can be waiting then: a posted start needs the client
// started, and a posted cancel leaves it cancelled, so Execute refuses both
// before it gets here.
class HttpClientImpl : public base::StateHolder<HttpState, std::mutex>,
                       public ConnectionDelegate,
                       public base::support_weak_shared_from_this<HttpClientImpl> {
 public:
  static constexpr int64_t kMaxRetries = 3;

  HttpClientImpl(std::shared_ptr<base::threading::Looper> looper,
                 HttpClient::Delegate* delegate,
                 std::shared_ptr<DnsResolver> resolver);
  ~HttpClientImpl() override;

  void set_client_handle(HttpClient* handle) { client_handle_ = handle; }

  bool Execute(std::unique_ptr<HttpRequest> request);
  void Cancel();
  // On the looper: stops (true) or resumes taking bytes from the
  // connection, for a delegate that cannot keep up with the body. Only a
  // response being received is held back; a request that ends resumes, so
  // a kept or parked connection always reads. While paused the idle check
  // does not count the stall against the server.
  void SetReadPaused(bool paused);

  void OnConnected(Connection* connection) override;
  void OnDataSent(Connection* connection, unsigned int size) override;
  void OnTlsHandshakeDone(Connection* connection) override;
  void OnDataReceived(Connection* connection, unsigned char* data, unsigned int size) override;
  void OnDisconnected(Connection* connection, ConnectionErrCode code) override;
  void OnBadConnectionHint(const std::string& host,
                           const std::string& ip,
                           ConnectionErrCode code,
                           int detail) override;

 private:
  // Runs a looper entry point that may call the delegate, then the request
  // kept while it ran.
  template <typename Step>
  void RunStep(Step&& step);
  void OnDataReceivedStep(unsigned char* data, unsigned int size);
  void OnDisconnectedStep(ConnectionErrCode code);
  void DoExecute(std::shared_ptr<HttpRequestImpl> request);
  void Connect();
  void Send();
  void CheckIdle();
  void HandleCompleted(int code, int detail);
  bool FollowUp(int code);
  bool RetryIfNeeded();
  void NotifyHeaders();
  void NotifyResponse();
  void HandleCancel();
  void DropConnection();
  enum class TimerRole { kConnect, kIdle };
  void StartTimer(TimerRole role, int64_t ms, bool repeat);
  void OnTimer();
  void StopTimer();
  bool MayRetry() const;

  std::shared_ptr<base::threading::Looper> looper_;
  std::shared_ptr<DnsResolver> resolver_;
  HttpClient* client_handle_ = nullptr;

  base::RecursiveMutex delegate_mutex_;
  HttpClient::Delegate* delegate_;

  // Looper only.
  std::shared_ptr<HttpRequestImpl> request_;
  std::shared_ptr<HttpResponseImpl> response_;
  std::unique_ptr<HttpResponseParser> parser_;
  std::shared_ptr<Connection> connection_;
  PoolConnectionKey connection_key_;
  std::unique_ptr<base::threading::Timer> timer_;
  TimerRole timer_role_ = TimerRole::kConnect;
  int64_t idle_watch_ms_ = 0;  // the interval of the running idle watch
  uint32_t follow_up_count_ = 0;
  int64_t retry_count_ = 0;
  int64_t progress_count_ = 0;
  int64_t last_progress_ = 0;
  bool poolable_ = false;
  bool read_paused_ = false;
  bool in_step_ = false;
  std::shared_ptr<HttpRequestImpl> kept_request_;  // issued from inside a step
};

}  // namespace base::net

#endif  // XQT_CORE_NET_HTTP_CLIENT_IMPL_H_
