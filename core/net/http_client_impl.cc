#include "core/net/http_client_impl.h"

#include <utility>
#include <vector>

#include "core/net/deferred_release.h"
#include "core/net/read_pausable.h"
#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"
#include "xqt/net/http_cookie_store.h"
#include "xqt/threading/looper_thread.h"

namespace base::net {

namespace {

int StateNumber(HttpState state) {
  return static_cast<int>(state);
}

// Methods that may be sent twice without harm (RFC 9110 idempotent methods
// the client knows).
bool IsIdempotent(HttpMethod method) {
  switch (method) {
    case kHttpGet:
    case kHttpHead:
    case kHttpOptions:
    case kHttpPut:
    case kHttpDelete:
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpClient::Delegate::~Delegate() = default;
void HttpClient::Delegate::OnResponseHeaders(HttpClient*, HttpResponse*) {}
void HttpClient::Delegate::OnResponse(HttpClient*, HttpResponse*) {}
void HttpClient::Delegate::OnComplete(HttpClient*, HttpResponse*) {}
void HttpClient::Delegate::OnBadConnectionHint(const std::string&,
                                               const std::string&,
                                               ConnectionErrCode,
                                               int) {}

HttpClient::~HttpClient() = default;

HttpClientImpl::HttpClientImpl(std::shared_ptr<base::threading::Looper> looper,
                               HttpClient::Delegate* delegate,
                               std::shared_ptr<DnsResolver> resolver)
    : base::StateHolder<HttpState, std::mutex>(HttpState::Idle),
      looper_(std::move(looper)),
      resolver_(std::move(resolver)),
      delegate_(delegate) {}

HttpClientImpl::~HttpClientImpl() {
  // The last reference may go on any thread; the connection must not keep
  // calling a freed client.
  if (connection_) {
    connection_->RemoveDelegate();
    connection_->Disconnect();
    ReleaseOnLooper(looper_, std::move(connection_));
  }
}

bool HttpClientImpl::Execute(std::unique_ptr<HttpRequest> request) {
  if (!request)
    return false;
  std::shared_ptr<HttpRequestImpl> held(dynamic_cast<HttpRequestImpl*>(request.get()));
  if (!held) {
    XQT_LOG(1) << "request was not made by CreateHttpRequest";
    return false;
  }
  request.release();
  if (!CompareAndSetState(HttpState::Idle, HttpState::Started))
    return false;
  if (base::threading::LooperThread::IsCurrentLooper(looper_) && in_step_) {
    kept_request_ = std::move(held);
    return true;
  }
  std::weak_ptr<HttpClientImpl> weak_self = weak_from_this();
  uint64_t id = looper_->PostRunnable(
      [weak_self, held] {
        if (auto self = weak_self.lock())
          self->RunStep([&] { self->DoExecute(held); });
      },
      0);
  if (id == 0) {
    XQT_LOG(3) << "looper refused the request";
    CompareAndSetState(HttpState::Started, HttpState::Idle);
    return false;
  }
  return true;
}

template <typename Step>
void HttpClientImpl::RunStep(Step&& step) {
  if (in_step_) {
    step();
    return;
  }
  // The delegate may drop the last outside reference meanwhile. Not the
  // throwing shared_from_this: a connection's last report may race the
  // destructor, which then waits for it under the connection's lock.
  std::shared_ptr<HttpClientImpl> self =
      std::enable_shared_from_this<HttpClientImpl>::weak_from_this().lock();
  in_step_ = true;
  step();
  while (kept_request_)
    DoExecute(std::move(kept_request_));
  in_step_ = false;
}

void HttpClientImpl::DoExecute(std::shared_ptr<HttpRequestImpl> request) {
  XQT_DCHECK_CALLED_ON(looper_);
  {
    std::lock_guard<std::mutex> guard(mutex());
    HttpState state = CurrentStateUnsafe();
    if (state != HttpState::Started) {
      XQT_LOG(2) << "Something maybe wrong and current state is " << StateNumber(state) << ".";
      return;
    }
    SetStateUnsafe(HttpState::Connecting);
  }
  // A redirect or retry of a held-back response reads its own from the start.
  SetReadPaused(false);
  request_ = std::move(request);
  const URL& url = request_->url();
  response_ = std::make_shared<HttpResponseImpl>();
  HttpResponseParser::Options options;
  options.head_request = request_->method() == kHttpHead;
  if (request_->cookie_enabled())
    options.cookie_url = url.GetUrl();
  parser_ = std::make_unique<HttpResponseParser>(response_.get(), std::move(options));
  // The kept connection, if any, was reusable when its last request ended;
  // a cancel in the middle of this one must not park it.
  poolable_ = false;

  if (request_->https_only() && url.GetSchemeType() != URL::kSchemeHttps) {
    XQT_LOG(1) << "only https can request, SetHttpsOnly(fasle) to enable http request, url = "
               << url.GetUrlForLog();
  }

  PoolConnectionKey key(url, looper_);
  if (connection_ && (!(key == connection_key_) || !connection_->IsAlive()))
    DropConnection();
  response_->set_host(url.GetHost());
  response_->set_url(url.GetUrl());

  bool created = false;
  if (!connection_) {
    connection_ =
        HttpConnectionPool::SharedInstance()->PickOrCreate(&url, this, resolver_, created);
    connection_key_ = key;
  }
  if (created) {
    Connect();
  } else if (CompareAndSetState(HttpState::Connecting, HttpState::Connected)) {
    response_->set_connection_reused(true);
    Send();
  } else {
    Connect();
  }
}

void HttpClientImpl::Connect() {
  if (!IsInState(HttpState::Connecting)) {
    XQT_LOG(6) << "Current state is not connecting, maybe cancelled.";
    return;
  }
  if (!connection_ || !connection_->Connect()) {
    XQT_LOG(2) << "Connect failed!";
    HandleCompleted(kHttpConnectionFailed, -1);
    return;
  }
  StartTimer(TimerRole::kConnect, request_->connect_timeout_ms(), false);
}

void HttpClientImpl::OnConnected(Connection* connection) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (connection != connection_.get())
    return;
  const std::string& host = connection->GetStatistics().host;
  XQT_LOG(7) << "host = " << host;
  if (IsInState(HttpState::Connecting) && request_->url().GetSchemeType() == URL::kSchemeHttps) {
    XQT_LOG(7) << "Wait tls , host = " << host;
    return;
  }
  if (CompareAndSetState(HttpState::Connecting, HttpState::Connected)) {
    Send();
    return;
  }
  XQT_LOG(1) << "State error, state = " << StateNumber(CurrentState());
}

void HttpClientImpl::OnTlsHandshakeDone(Connection* connection) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (connection != connection_.get())
    return;
  if (CompareAndSetState(HttpState::Connecting, HttpState::Connected))
    Send();
}

void HttpClientImpl::Send() {
  std::shared_ptr<std::vector<uint8_t>> bytes = request_->BuildRequestHeader();
  connection_->Send(std::move(bytes));
  response_->set_ip(connection_->GetStatistics().ip);
  // The start of a request counts as movement, so a watch still running
  // from the last request on this client gives it a whole interval; it is
  // restarted only for another interval or after a connect.
  ++progress_count_;
  const int64_t idle_ms = request_->idle_timeout_ms();
  if (!timer_ || timer_role_ != TimerRole::kIdle || idle_watch_ms_ != idle_ms ||
      !timer_->IsActive()) {
    StartTimer(TimerRole::kIdle, idle_ms, true);
    idle_watch_ms_ = idle_ms;
  }
}

void HttpClientImpl::StartTimer(TimerRole role, int64_t ms, bool repeat) {
  // One timer for the client's life: a kept connection serves many
  // requests, and each would otherwise build and free a timer of its own.
  if (!timer_) {
    std::weak_ptr<HttpClientImpl> weak_self = weak_from_this();
    timer_ = base::threading::CreateTimer(looper_, [weak_self] {
      if (auto self = weak_self.lock())
        self->OnTimer();
    });
  }
  timer_role_ = role;
  timer_->Start(ms, repeat);
}

void HttpClientImpl::OnTimer() {
  XQT_DCHECK_CALLED_ON(looper_);
  RunStep([&] {
    if (timer_role_ == TimerRole::kConnect)
      HandleCompleted(kHttpTimedOut, 0);
    else
      CheckIdle();
  });
}

void HttpClientImpl::SetReadPaused(bool paused) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (paused && !IsInState(HttpState::Receiving))
    return;
  if (paused == read_paused_)
    return;
  read_paused_ = paused;
  if (auto* pausable = dynamic_cast<ReadPausable*>(connection_.get()))
    pausable->SetReadPaused(paused);
}

void HttpClientImpl::CheckIdle() {
  switch (CurrentState()) {
    case HttpState::Connected:
    case HttpState::RequestSent:
    case HttpState::Receiving:
      break;
    default:
      // The watch outlived its request; the next one starts it again.
      StopTimer();
      return;
  }
  if (progress_count_ != last_progress_ || read_paused_) {
    last_progress_ = progress_count_;
    return;
  }
  HandleCompleted(kHttpTimedOut, 0);
}

void HttpClientImpl::OnDataSent(Connection* connection, unsigned int size) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (connection != connection_.get())
    return;
  progress_count_ += size;
  CompareAndSetState(HttpState::Connected, HttpState::RequestSent);
}

void HttpClientImpl::OnDataReceived(Connection* connection,
                                    unsigned char* data,
                                    unsigned int size) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (connection != connection_.get())
    return;
  RunStep([&] { OnDataReceivedStep(data, size); });
}

void HttpClientImpl::OnDataReceivedStep(unsigned char* data, unsigned int size) {
  progress_count_ += size;
  {
    std::lock_guard<std::mutex> guard(mutex());
    HttpState state = CurrentStateUnsafe();
    if (state != HttpState::Receiving) {
      // The answer may overtake the report that the request was written.
      if (state != HttpState::RequestSent && state != HttpState::Connected)
        return;
      SetStateUnsafe(HttpState::Receiving);
    }
  }
  std::shared_ptr<HttpResponseImpl> response = response_;
  HttpResponseParser::Progress progress = parser_->Feed(data, size);
  if (progress.headers_completed)
    NotifyHeaders();
  if (progress.body_added && response_ == response && IsInState(HttpState::Receiving))
    NotifyResponse();
  if (response_ != response || !IsInState(HttpState::Receiving))
    return;
  if (progress.status == HttpResponseParser::Status::kFailed) {
    response_->set_code(kHttpBadResponse);
    HandleCompleted(kHttpBadResponse, 0);
  } else if (progress.status == HttpResponseParser::Status::kComplete) {
    HandleCompleted(response_->GetCode(), 0);
  }
}

void HttpClientImpl::OnDisconnected(Connection* connection, ConnectionErrCode code) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (connection != connection_.get())
    return;
  RunStep([&] { OnDisconnectedStep(code); });
}

void HttpClientImpl::OnDisconnectedStep(ConnectionErrCode code) {
  XQT_LOG(7) << "host = " << (request_ ? request_->url().GetHost() : std::string())
             << "err_code = " << static_cast<int>(code) << ",retry_time = " << retry_count_;
  HttpState state = CurrentState();
  if (state == HttpState::Idle || state == HttpState::Cancelled || !request_) {
    // A kept connection that the server closed while we had no request.
    DropConnection();
    poolable_ = false;
    return;
  }
  if (RetryIfNeeded())
    return;
  if (state == HttpState::Receiving && parser_ && code == kConnOk) {
    // A body that runs to the close is complete when the close is orderly;
    // any other end (over TLS, one without close_notify) may have cut it
    // (RFC 9112 section 9.8), and the bytes so far are not the response.
    HttpResponseParser::Progress progress = parser_->FeedEof();
    if (progress.body_added)
      NotifyResponse();
    if (!IsInState(HttpState::Receiving))
      return;
    if (progress.status == HttpResponseParser::Status::kComplete) {
      HandleCompleted(response_->GetCode(), 0);
      return;
    }
  }
  HandleCompleted(kHttpConnectionFailed, code);
}

bool HttpClientImpl::MayRetry() const {
  if (retry_count_ >= kMaxRetries)
    return false;
  // A request with side effects may have been acted on before the drop,
  // unless the connection was a reused one that the server had closed.
  return IsIdempotent(request_->method()) || response_->IsConnectionReused();
}

bool HttpClientImpl::RetryIfNeeded() {
  if (!MayRetry())
    return false;
  if (!CompareAndSetState(HttpState::RequestSent, HttpState::Started) &&
      !CompareAndSetState(HttpState::Connected, HttpState::Started))
    return false;
  ++retry_count_;
  XQT_LOG(6) << "host = " << request_->url().GetHost() << ", retry times = " << retry_count_;
  StopTimer();
  DropConnection();
  DoExecute(request_);
  return true;
}

void HttpClientImpl::OnBadConnectionHint(const std::string& host,
                                         const std::string& ip,
                                         ConnectionErrCode code,
                                         int detail) {
  XQT_DCHECK_CALLED_ON(looper_);
  RunStep([&] {
    base::MutexLock guard(delegate_mutex_);
    if (delegate_)
      delegate_->OnBadConnectionHint(host, ip, code, detail);
  });
}

void HttpClientImpl::NotifyHeaders() {
  std::shared_ptr<HttpClientImpl> self = shared_from_this();
  std::shared_ptr<HttpResponseImpl> response = response_;
  base::MutexLock guard(delegate_mutex_);
  if (delegate_)
    delegate_->OnResponseHeaders(client_handle_, response.get());
}

void HttpClientImpl::NotifyResponse() {
  std::shared_ptr<HttpResponseImpl> response = response_;
  if (!response)
    return;
  if (!response->IsCompleted() && response->GetBodySize() < request_->min_pick_body_len())
    return;
  std::shared_ptr<HttpClientImpl> self = shared_from_this();
  base::MutexLock guard(delegate_mutex_);
  if (!delegate_) {
    XQT_LOG(1) << "delegate_ is null!";
    return;
  }
  delegate_->OnResponse(client_handle_, response.get());
  if (response->IsCompleted() && delegate_)
    delegate_->OnComplete(client_handle_, response.get());
}

void HttpClientImpl::StopTimer() {
  if (timer_)
    timer_->Stop();
}

void HttpClientImpl::HandleCompleted(int code, int detail) {
  XQT_LOG(6) << "Completed with code " << code;
  // The idle watch is left running for the next request on this client,
  // which would otherwise post and remove a timer task of its own; a tick
  // with no request running stops it.
  if (timer_role_ == TimerRole::kConnect)
    StopTimer();
  if (IsInState(HttpState::Cancelled))
    return;
  if (FollowUp(code))
    return;
  if (!UnequalAndSetState(HttpState::Cancelled, HttpState::Idle))
    return;
  SetReadPaused(false);
  if (!response_)
    return;
  // Only the exact value keeps the connection: "Keep-Alive" closes it.
  if (code == 200 && parser_ && parser_->KeepAlive() &&
      response_->GetHeader("connection") == "keep-alive") {
    poolable_ = true;
  } else {
    DropConnection();
    poolable_ = false;
  }
  if (!response_->IsCompleted()) {
    response_->set_completed(true);
    response_->set_code(code);
    response_->set_detail_code(detail);
    response_->set_redirected(follow_up_count_ > 0);
    NotifyResponse();
  }
}

bool HttpClientImpl::FollowUp(int code) {
  if (code != 302 && code != 303) {
    XQT_LOG(6) << "code is not status found.";
    return false;
  }
  ++follow_up_count_;
  if (follow_up_count_ > request_->max_follow_ups()) {
    XQT_LOG(3) << "too many follow up requests: count = " << follow_up_count_
               << ", max = " << request_->max_follow_ups();
    return false;
  }
  const std::string location = response_->GetHeader("location");
  if (location.empty()) {
    XQT_LOG(3) << "empty redirect location";
    return false;
  }
  const bool reusable = parser_ && parser_->KeepAlive();
  switch (request_->FollowRedirect(location, code)) {
    case HttpRequestImpl::Redirect::kInvalidLocation:
      XQT_LOG(3) << "invalid redirect location";
      return false;
    case HttpRequestImpl::Redirect::kInsecure:
      XQT_LOG(3) << "redirect from https to http refused while https only is set";
      return false;
    case HttpRequestImpl::Redirect::kFollowed:
      break;
  }
  const URL& url = request_->url();
  XQT_LOG(6) << "redirect to " << url.GetUrlForLog();
  if (!reusable || !(PoolConnectionKey(url, looper_) == connection_key_))
    DropConnection();
  if (request_->cookie_enabled()) {
    // The store decides what the new target may see.
    request_->RemoveHeader("Cookie");
    std::string cookies = HttpCookieStore::GetInstance()->GetCookieHeader(url);
    if (!cookies.empty())
      request_->SetHeader("Cookie", cookies);
  }
  if (!CompareAndSetState(HttpState::Receiving, HttpState::Started)) {
    XQT_LOG(2) << "wrong state: " << StateNumber(CurrentState());
    return false;
  }
  DoExecute(request_);
  return true;
}

void HttpClientImpl::Cancel() {
  {
    base::MutexLock guard(delegate_mutex_);
    delegate_ = nullptr;
  }
  if (SetState(HttpState::Cancelled) == HttpState::Cancelled)
    return;
  std::shared_ptr<HttpClientImpl> self = shared_from_this();
  if (looper_->PostRunnable([self] { self->HandleCancel(); }, 0) == 0) {
    // The looper runs nothing any more, so nothing races with this; the
    // connection must not call a client that is going away.
    XQT_LOG(3) << "looper refused the cancel; the connection's delegate is removed here";
    if (connection_)
      connection_->RemoveDelegate();
  }
}

void HttpClientImpl::HandleCancel() {
  XQT_DCHECK_CALLED_ON(looper_);
  SetReadPaused(false);
  if (poolable_ && connection_ && !resolver_) {
    std::shared_ptr<Connection> connection = std::move(connection_);
    if (!HttpConnectionPool::SharedInstance()->Save(connection_key_, connection)) {
      connection->RemoveDelegate();
      connection->Disconnect();
      ReleaseOnLooper(looper_, std::move(connection));
    }
  } else {
    DropConnection();
  }
  poolable_ = false;
  StopTimer();
  request_.reset();
  parser_.reset();
  response_.reset();
}

void HttpClientImpl::DropConnection() {
  read_paused_ = false;
  if (!connection_)
    return;
  connection_->RemoveDelegate();
  connection_->Disconnect();
  ReleaseOnLooper(looper_, std::move(connection_));
}

}  // namespace base::net
