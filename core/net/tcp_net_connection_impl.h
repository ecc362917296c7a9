#ifndef XQT_CORE_NET_TCP_NET_CONNECTION_IMPL_H_
#define XQT_CORE_NET_TCP_NET_CONNECTION_IMPL_H_

#include <uv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/net/net_router/net_router_client.h"
#include "core/net/read_pausable.h"
#include "core/threading/looper_checker.h"
#include "core/threading/uv_handle.h"
#include "core/threading/uv_request.h"
#include "xqt/net/net_connection.h"

namespace base::net {

// The plain TCP transport on the current looper's libuv loop. Used only on
// that looper's thread; no locks. An open socket holds a strong reference
// to its transport until the socket's close callback, so a transport lives
// at least as long as its socket; a looper that shuts down closes the
// socket, and the transport forgets it. Reports at most one OnDisconnected.
//
// Transports that put a layer between the socket and the client (TLS)
// derive from it: they override HandleDataReceived for incoming bytes and
// call TcpNetConnectionImpl::DoSend to write their own bytes unchanged.
// After FlushOnClose the next close still reports at once, but the socket
// stays open (reading no more) until the bytes already queued on it have
// gone out, for at most kCloseFlushBoundMs, and then ends with a FIN.
//
// Reading can be paused (ReadPausable): uv_read_stop while paused,
// uv_read_start again on resume.
//
// An idle transport holds no buffers: bytes are read into one buffer per
// thread, lent to each socket of the thread's loop only while a read is
// handed on (the bytes are valid during that call only), and the send queue
// takes memory only while writes wait for the connect.
class TcpNetConnectionImpl : public NetConnectionImpl,
                             public NetRouterClient::Host,
                             public ReadPausable {
 public:
  static constexpr int kSocketBufferSize = 256 * 1024;
  static constexpr int kSocketBufferFallbackSize = 96 * 1024;
  static constexpr uint64_t kCloseFlushBoundMs = 5000;

  TcpNetConnectionImpl(std::shared_ptr<NetConnectionProperties> properties,
                       std::weak_ptr<NetConnection::Delegate> delegate);
  ~TcpNetConnectionImpl() override;

  // NetRouterClient::Host, for the proxy handshake.
  void SendData(std::shared_ptr<std::vector<uint8_t>> bytes) override;
  void OnProxyHandshakeFailed() override;
  void OnProxyHandshakeDone(std::string tunnel_bytes) override;

  void SetReadPaused(bool paused) override;

 protected:
  void DoReset() override;
  void DoConnect(void* socket_address) override;
  void DoDisconnect() override;
  void DoSocks5Handshake() override;
  void DoSend(std::shared_ptr<std::vector<uint8_t>> bytes) override;

  virtual void HandleConnected();
  // Closes once: false when already closed.
  virtual bool HandleDisconnect(ConnectionErrCode code, int detail);
  virtual bool HandleDataSent(unsigned int size);
  virtual bool HandleDataReceived(const char* data, int size);

  bool valid() const { return valid_; }
  // The next close lets queued bytes leave first (a TLS close_notify).
  void FlushOnClose() { flush_on_close_ = true; }

  // Binds to the looper thread on the first step; derived transports check
  // their own steps against it too.
  base::threading::BoundThreadChecker thread_checker_;

 private:
  struct Connecting;
  struct Waiting;
  struct Writing;
  struct CloseFlush;
  using Socket = base::threading::UvHandle<uv_tcp_t, std::shared_ptr<TcpNetConnectionImpl>>;
  using ConnectRequest = base::threading::UvRequest<uv_connect_t, Connecting>;
  using WriteRequest = base::threading::UvRequest<uv_write_t, Writing>;
  using ShutdownRequest = base::threading::UvRequest<uv_shutdown_t, std::shared_ptr<CloseFlush>>;
  using FlushTimer = base::threading::UvHandle<uv_timer_t, std::shared_ptr<CloseFlush>>;

  static void OnConnectCb(uv_connect_t* request, int status);
  static void OnAllocCb(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
  static void OnReadCb(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void OnWriteCb(uv_write_t* request, int status);
  static void OnSocketClosed(Socket* socket);
  static void OnFlushShutdownCb(uv_shutdown_t* request, int status);
  static void OnFlushTimeoutCb(uv_timer_t* timer);
  static void OnFlushTimerClosed(FlushTimer* timer);

  void DoSendFromQueue();
  // A socket that takes writes now.
  bool CanWrite();
  // Writes on the socket (CanWrite); false when that failed and closed.
  bool Write(std::shared_ptr<std::vector<uint8_t>> bytes);
  void HandleConnectUVError(int status);
  void HandleReadUVError(int status);
  void HandleWriteUVError(int status);
  void DoUvCleanUp();
  void DoUvFlushAndCleanUp();
  // What waits, made on first need.
  Waiting& MakeWaiting();
  // Frees what waits once nothing does.
  void ReleaseWaitingIfEmpty();
  void ForgetProxyClient();
  NetProxyClient* proxy_client() const;

  bool valid_ = true;
  bool flush_on_close_ = false;
  bool connected_ = false;
  bool read_paused_ = false;
  Socket* socket_ = nullptr;
  // Writes that wait for the socket and the proxy handshake under way;
  // null (no memory) for an idle connection.
  std::unique_ptr<Waiting> waiting_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_TCP_NET_CONNECTION_IMPL_H_
