#include "core/net/tcp_net_connection_impl.h"

#include <utility>

#include "core/threading/event_loop_of.h"
#include "core/threading/looper_checker.h"
#include "platform/broken_pipe.h"
#include "xqt/log/logging.h"
#include "xqt/net/proxy_setting.h"
#include "xqt/threading/looper_thread.h"

namespace base::net {
namespace {

const char* ErrorText(int status) {
  const char* text = uv_strerror(status);
  return text != nullptr ? text : "nullptr";
}

// Asks for `size` bytes, then for the fallback; the kernel may grant other
// sizes and a refused fallback is let be.
void SetBufferSize(uv_handle_t* handle, int (*set)(uv_handle_t*, int*)) {
  int size = TcpNetConnectionImpl::kSocketBufferSize;
  if (set(handle, &size) != 0) {
    size = TcpNetConnectionImpl::kSocketBufferFallbackSize;
    set(handle, &size);
  }
}

// The read buffer of this thread's sockets (libuv's suggested size). A loop
// runs on one thread and hands each read to its socket before the next one
// starts, so one buffer serves them all; made on the first read.
constexpr size_t kReadBufferSize = 64 * 1024;

char* ThreadReadBuffer() {
  static thread_local std::unique_ptr<char[]> buffer;
  if (!buffer)
    buffer.reset(new char[kReadBufferSize]);
  return buffer.get();
}

}  // namespace

// What a connect in flight holds: the transport, and the socket it was
// started on.
struct TcpNetConnectionImpl::Connecting {
  std::shared_ptr<TcpNetConnectionImpl> owner;
  Socket* socket = nullptr;
};

// What a transport keeps only while something waits: the writes that wait
// for the connect (or for a busy socket), in order, and the proxy
// handshake under way.
struct TcpNetConnectionImpl::Waiting {
  std::vector<std::shared_ptr<std::vector<uint8_t>>> sends;
  std::shared_ptr<NetProxyClient> proxy_client;
};

// What a write in flight holds: the transport and the bytes.
struct TcpNetConnectionImpl::Writing {
  std::shared_ptr<TcpNetConnectionImpl> owner;
  std::shared_ptr<std::vector<uint8_t>> bytes;
};

// A close that waits for the socket's queued writes, shared by the shutdown
// request and the timer that bounds the wait; freed once both are done.
// The shutdown always completes (cancelled when the socket closes first),
// and before the socket's close callback.
struct TcpNetConnectionImpl::CloseFlush {
  Socket* socket = nullptr;     // until the shutdown completes
  FlushTimer* timer = nullptr;  // until the timer's close callback
};

TcpNetConnectionImpl::TcpNetConnectionImpl(std::shared_ptr<NetConnectionProperties> properties,
                                           std::weak_ptr<NetConnection::Delegate> delegate)
    : NetConnectionImpl(std::move(properties), std::move(delegate)) {}

TcpNetConnectionImpl::~TcpNetConnectionImpl() = default;

void TcpNetConnectionImpl::DoConnect(void* socket_address) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (!valid_ || socket_ != nullptr) {
    XQT_LOG(1) << connection_id_ << "connect on a used transport";
    return;
  }
  uv_loop_t* loop =
      base::threading::EventLoopOf(base::threading::LooperThread::CurrentLooper(), "tcp transport");
  if (loop == nullptr || socket_address == nullptr) {
    HandleConnectUVError(UV_EINVAL);
    return;
  }
  // A peer that closes must give this connection an error, not end the
  // process.
  xqt::platform::IgnoreBrokenPipeSignal();
  auto self = std::static_pointer_cast<TcpNetConnectionImpl>(shared_from_this());
  int status = 0;
  Socket* socket = Socket::Open(loop, &uv_tcp_init, self, &OnSocketClosed, &status);
  if (socket == nullptr) {
    HandleConnectUVError(status);
    return;
  }
  socket_ = socket;
  uv_tcp_nodelay(socket->get(), 1);

  ConnectRequest connect(Connecting{self, socket});
  status = connect.Submit([&](uv_connect_t* request) {
    return uv_tcp_connect(request, socket->get(), static_cast<const sockaddr*>(socket_address),
                          &OnConnectCb);
  });
  if (status != 0) {
    HandleConnectUVError(status);
    return;
  }
  SetBufferSize(socket->handle(), &uv_send_buffer_size);
  SetBufferSize(socket->handle(), &uv_recv_buffer_size);
}

void TcpNetConnectionImpl::OnConnectCb(uv_connect_t* request, int status) {
  Connecting connecting = std::move(ConnectRequest::Adopt(request).held());
  std::shared_ptr<TcpNetConnectionImpl> self = std::move(connecting.owner);
  Socket* socket = connecting.socket;
  // A socket closed meanwhile reports nothing more (its transport is closed).
  if (self->socket_ != socket)
    return;
  if (status == 0) {
    self->connected_ = true;
    if (!self->read_paused_)
      status = uv_read_start(socket->stream(), &OnAllocCb, &OnReadCb);
  }
  if (status < 0)
    self->HandleConnectUVError(status);
  else
    self->HandleConnected();
}

void TcpNetConnectionImpl::SetReadPaused(bool paused) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (paused == read_paused_)
    return;
  read_paused_ = paused;
  if (!connected_ || socket_ == nullptr || socket_->IsClosing())
    return;
  if (paused) {
    uv_read_stop(socket_->stream());
    return;
  }
  int status = uv_read_start(socket_->stream(), &OnAllocCb, &OnReadCb);
  if (status < 0)
    HandleReadUVError(status);
}

void TcpNetConnectionImpl::OnAllocCb(uv_handle_t*, size_t, uv_buf_t* buf) {
  *buf = uv_buf_init(ThreadReadBuffer(), static_cast<unsigned int>(kReadBufferSize));
}

void TcpNetConnectionImpl::OnReadCb(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  std::shared_ptr<TcpNetConnectionImpl> self = Socket::From(stream)->held();
  if (nread > 0)
    self->HandleDataReceived(buf->base, static_cast<int>(nread));
  else if (nread < 0)
    self->HandleReadUVError(static_cast<int>(nread));
  else {
    XQT_LOG(6) << "nread = 0";
  }
}

void TcpNetConnectionImpl::OnWriteCb(uv_write_t* request, int status) {
  std::shared_ptr<TcpNetConnectionImpl> self;
  unsigned int size;
  {
    WriteRequest write = WriteRequest::Adopt(request);  // the bytes go with it
    self = std::move(write.held().owner);
    size = static_cast<unsigned int>(write.held().bytes->size());
  }
  if (status < 0) {
    if (self->valid_) {
      XQT_LOG(3) << "Send error:" << ErrorText(status);
    }
    self->HandleWriteUVError(status);
  } else {
    self->HandleDataSent(size);
  }
}

void TcpNetConnectionImpl::OnSocketClosed(Socket* socket) {
  // Closed by a looper that shuts down, unless the transport let go of it
  // already.
  TcpNetConnectionImpl* self = socket->held().get();
  if (self->socket_ == socket)
    self->socket_ = nullptr;
}

void TcpNetConnectionImpl::OnFlushShutdownCb(uv_shutdown_t* request, int status) {
  std::shared_ptr<CloseFlush> flush = std::move(ShutdownRequest::Adopt(request).held());
  if (status < 0 && status != UV_ECANCELED) {
    XQT_LOG(6) << "shutdown before close: " << ErrorText(status);
  }
  // Runs before the socket's close callback, so the socket is still there.
  if (flush->socket)
    flush->socket->Close();
  flush->socket = nullptr;
  if (flush->timer)
    flush->timer->Close();
}

void TcpNetConnectionImpl::OnFlushTimeoutCb(uv_timer_t* timer) {
  FlushTimer* record = FlushTimer::From(timer);
  XQT_LOG(6) << "queued writes did not leave in time; closing";
  // The shutdown is still pending, so the socket is not closed yet; closing
  // it cancels the shutdown.
  if (Socket* socket = record->held()->socket)
    socket->Close();
  record->Close();
}

void TcpNetConnectionImpl::OnFlushTimerClosed(FlushTimer* timer) {
  CloseFlush& flush = *timer->held();
  if (flush.timer == timer)
    flush.timer = nullptr;
}

TcpNetConnectionImpl::Waiting& TcpNetConnectionImpl::MakeWaiting() {
  if (!waiting_)
    waiting_ = std::make_unique<Waiting>();
  return *waiting_;
}

void TcpNetConnectionImpl::ReleaseWaitingIfEmpty() {
  if (waiting_ && waiting_->sends.empty() && !waiting_->proxy_client)
    waiting_.reset();
}

void TcpNetConnectionImpl::ForgetProxyClient() {
  if (!waiting_)
    return;
  waiting_->proxy_client.reset();
  ReleaseWaitingIfEmpty();
}

NetProxyClient* TcpNetConnectionImpl::proxy_client() const {
  return waiting_ ? waiting_->proxy_client.get() : nullptr;
}

void TcpNetConnectionImpl::DoSend(std::shared_ptr<std::vector<uint8_t>> bytes) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (!valid_ || !bytes)
    return;
  // Nothing waits before these bytes: they go at once, without the queue.
  if ((!waiting_ || waiting_->sends.empty()) && CanWrite()) {
    Write(std::move(bytes));
    return;
  }
  MakeWaiting().sends.push_back(std::move(bytes));
  DoSendFromQueue();
}

bool TcpNetConnectionImpl::CanWrite() {
  if (socket_ == nullptr)
    return false;
  if (!uv_is_writable(socket_->stream())) {
    XQT_LOG(6) << connection_id_ << "Tcp is busy, waiting...";
    return false;
  }
  return true;
}

bool TcpNetConnectionImpl::Write(std::shared_ptr<std::vector<uint8_t>> bytes) {
  uv_stream_t* stream = socket_->stream();
  uv_buf_t buf =
      uv_buf_init(reinterpret_cast<char*>(bytes->data()), static_cast<unsigned int>(bytes->size()));
  WriteRequest write(Writing{socket_->held(), std::move(bytes)});
  int status = write.Submit(
      [&](uv_write_t* request) { return uv_write(request, stream, &buf, 1, &OnWriteCb); });
  if (status != 0) {
    HandleWriteUVError(status);
    return false;
  }
  return true;
}

void TcpNetConnectionImpl::DoSendFromQueue() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (!waiting_)
    return;
  std::vector<std::shared_ptr<std::vector<uint8_t>>>& queue = waiting_->sends;
  size_t sent = 0;
  // A write never calls back at once; one that fails closes, which frees
  // the queue, so the loop stops there without touching it again.
  while (sent < queue.size() && CanWrite()) {
    if (!Write(std::move(queue[sent++])))
      return;
  }
  if (sent == queue.size()) {
    // Drained: the queue's memory goes back too.
    std::vector<std::shared_ptr<std::vector<uint8_t>>>().swap(queue);
    ReleaseWaitingIfEmpty();
    return;
  }
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(sent));
  XQT_LOG(6) << connection_id_ << "The size of send_wait_queue_ is " << queue.size() << ".";
}

void TcpNetConnectionImpl::DoDisconnect() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (valid_) {
    XQT_LOG(6) << "DoDisconnect connection_id [" << connection_id_ << "]";
  }
  HandleDisconnect(kConnOk, 0);
}

void TcpNetConnectionImpl::DoReset() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (socket_ != nullptr) {
    XQT_LOG(6) << "DoReset connection_id [" << connection_id_ << "]";
  }
  DoUvCleanUp();
  valid_ = true;
  flush_on_close_ = false;
}

void TcpNetConnectionImpl::DoSocks5Handshake() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (!valid_)
    return;
  // The socket is connected to the proxy; the target is our own host.
  ProxyInfo record = ProxySetting::GetSharedInstance()->GetProxyInfo();
  record.host = properties_ ? properties_->host : std::string();
  record.port = static_cast<uint16_t>(properties_ ? properties_->port : 0);
  std::shared_ptr<NetProxyClient> client = CreateProxyClient(std::move(record), this);
  if (!client) {
    HandleDisconnect(kConnProxyFailed, kConnDetailUnknown);
    return;
  }
  MakeWaiting().proxy_client = client;
  client->Connect();
}

void TcpNetConnectionImpl::HandleConnected() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (!valid_)
    return;
  OnConnected();
  DoSendFromQueue();
}

bool TcpNetConnectionImpl::HandleDisconnect(ConnectionErrCode code, int detail) {
  if (!valid_)
    return false;
  valid_ = false;
  if (flush_on_close_)
    DoUvFlushAndCleanUp();
  else
    DoUvCleanUp();
  // Gives the queue's memory back too; a proxy client that is reading
  // holds itself meanwhile.
  waiting_.reset();
  OnDisconnected(code, detail);
  return true;
}

bool TcpNetConnectionImpl::HandleDataSent(unsigned int size) {
  if (!valid_)
    return false;
  OnDataSent(size);
  DoSendFromQueue();
  return true;
}

bool TcpNetConnectionImpl::HandleDataReceived(const char* data, int size) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (!valid_)
    return false;
  if (proxy_client() != nullptr) {
    // The client may end itself (done or failed) while it reads.
    std::shared_ptr<NetProxyClient> client = waiting_->proxy_client;
    client->OnData(data, size);
  } else {
    OnDataReceived(reinterpret_cast<unsigned char*>(const_cast<char*>(data)),
                   static_cast<unsigned int>(size));
  }
  return true;
}

void TcpNetConnectionImpl::SendData(std::shared_ptr<std::vector<uint8_t>> bytes) {
  Send(std::move(bytes));
}

void TcpNetConnectionImpl::OnProxyHandshakeFailed() {
  HandleDisconnect(kConnProxyFailed, kConnDetailUnknown);
  ForgetProxyClient();
}

void TcpNetConnectionImpl::OnProxyHandshakeDone(std::string tunnel_bytes) {
  ForgetProxyClient();
  if (!valid_)
    return;
  // A TLS layer asked for starts inside this report, so the tunnel's first
  // bytes then reach it rather than the client.
  OnSocks5Handshaked();
  if (valid_ && !tunnel_bytes.empty())
    HandleDataReceived(tunnel_bytes.data(), static_cast<int>(tunnel_bytes.size()));
}

void TcpNetConnectionImpl::HandleConnectUVError(int status) {
  ConnectionErrCode code = kConnConnectFailed;
  if (status == UV_ECANCELED)
    code = kConnConnectCancelled;
  else if (status == UV_ETIMEDOUT)
    code = kConnConnectTimeout;
  if (valid_) {
    XQT_LOG(3) << connection_id_ << "Connect error:" << ErrorText(status);
  }
  HandleDisconnect(code, TranslateUVDetailErr(status));
}

void TcpNetConnectionImpl::HandleReadUVError(int status) {
  ConnectionErrCode code = kConnReadFailed;
  if (status == UV_EOF) {
    XQT_LOG(6) << "Handle UV_EOF, connection_id [" << connection_id_ << "]";
    code = kConnOk;
  } else {
    if (status == UV_ECANCELED)
      code = kConnReadCancelled;
    else if (status == UV_ETIMEDOUT)
      code = kConnReadTimeout;
    if (valid_) {
      XQT_LOG(3) << connection_id_ << "Socket read error:" << ErrorText(status);
    }
  }
  HandleDisconnect(code, TranslateUVDetailErr(status));
}

void TcpNetConnectionImpl::HandleWriteUVError(int status) {
  ConnectionErrCode code = kConnWriteFailed;
  if (status == UV_ECANCELED)
    code = kConnWriteCancelled;
  else if (status == UV_ETIMEDOUT)
    code = kConnWriteTimeout;
  if (valid_) {
    XQT_LOG(3) << connection_id_ << "UV Write error:" << ErrorText(status);
  }
  HandleDisconnect(code, TranslateUVDetailErr(status));
}

void TcpNetConnectionImpl::DoUvCleanUp() {
  if (socket_ == nullptr)
    return;
  if (!socket_->IsClosing()) {
    XQT_LOG(6) << "close uv, connection_id [" << connection_id_ << "]";
    socket_->Close();
  }
  socket_ = nullptr;
}

void TcpNetConnectionImpl::DoUvFlushAndCleanUp() {
  if (socket_ == nullptr)
    return;
  if (socket_->IsClosing()) {
    socket_ = nullptr;
    return;
  }
  auto flush = std::make_shared<CloseFlush>();
  flush->socket = socket_;
  FlushTimer* timer =
      FlushTimer::Open(socket_->handle()->loop, &uv_timer_init, flush, &OnFlushTimerClosed);
  if (timer == nullptr) {
    DoUvCleanUp();
    return;
  }
  flush->timer = timer;
  uv_stream_t* stream = socket_->stream();
  // Nothing more is read: the close has been reported.
  uv_read_stop(stream);
  // libuv sends the FIN once every write queued before it has completed.
  ShutdownRequest shutdown(flush);
  if (shutdown.Submit([&](uv_shutdown_t* request) {
        return uv_shutdown(request, stream, &OnFlushShutdownCb);
      }) != 0) {
    timer->Close();
    DoUvCleanUp();
    return;
  }
  uv_timer_start(timer->get(), &OnFlushTimeoutCb, kCloseFlushBoundMs, 0);
  XQT_LOG(6) << "flush and close uv, connection_id [" << connection_id_ << "]";
  socket_ = nullptr;
}

}  // namespace base::net
