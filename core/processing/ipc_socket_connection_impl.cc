/*
 * Carries a channel over TCP: it dials the socket, cuts incoming bytes into FlexBuffers messages
 * and passes handshake steps to a handler chosen by version. DoConnectToServer starts the dial and
 * OnConnect finishes it, with the connect request holding a reference to the connection in
 * between. An early failure is the return value of the first; a later one reaches OnConnectDone
 * through the second.
 */
#include "core/processing/ipc_socket_connection_impl.h"

#include <utility>

#include "core/processing/ipc_socket_message_impl.h"
#include "core/threading/uv_request.h"
#include "xqt/log/logging.h"
#include "xqt/utils/crypto.h"

namespace base::processing {
namespace {

using ConnectRequest =
    base::threading::UvRequest<uv_connect_t, std::shared_ptr<IPCBaseConnectionImpl>>;

// libuv errors are negative; zero and above give the fixed text "nullptr".
const char* ErrorText(int code) {
  return code < 0 ? uv_strerror(code) : "nullptr";
}

}  // namespace

// The low 8 bits of the version choose the handler: 258 (0x102) selects 2. The version is read
// from request_ because the `request` parameter has already been moved into the base.
IPCSocketConnectionImpl::IPCSocketConnectionImpl(
    std::unique_ptr<IPCClientChannel::Request> request,
    std::shared_ptr<base::threading::Looper> io_looper,
    IPCClientChannel* channel,
    std::shared_ptr<base::threading::Looper> callback_looper)
    : IPCBaseConnectionImpl(std::move(request),
                            std::move(io_looper),
                            channel,
                            std::move(callback_looper)),
      handler_(CreateIPCHandshakeHandler(static_cast<uint8_t>(request_->version & 0xff))) {
  if (is_server_)
    token_ = util::crypto::RandomBytes(12);
}

IPCSocketConnectionImpl::~IPCSocketConnectionImpl() = default;

// With no handler for the version this reports a handshake that has not begun.
State IPCSocketConnectionImpl::HandshakeState() const {
  return handler_ ? handler_->state() : kHandshakeNone;
}

int IPCSocketConnectionImpl::DoConnectToServer() {
  int status = 0;
  TcpHandle* record = TcpHandle::Open(
      loop(), [](uv_loop_t* loop, uv_tcp_t* tcp) { return uv_tcp_init(loop, tcp); },
      shared_from_this(), &OnStreamClosed<TcpHandle>, &status);
  if (!record)
    return status;
  // Handed to the base before the address is parsed, so the error returns below do not close the
  // handle themselves.
  SetStream(record, record->stream());
  sockaddr_in address{};
  status = uv_ip4_addr(request_->host.c_str(), request_->port, &address);
  if (status != 0)
    return status;
  // Holds a shared reference, so the connection outlives the wait for OnConnect.
  ConnectRequest connect(shared_from_this());
  status = connect.Submit([&](uv_connect_t* request) {
    return uv_tcp_connect(request, record->get(), reinterpret_cast<const sockaddr*>(&address),
                          &OnConnect);
  });
  if (status != 0)
    return status;
  // One request waits for its response: Nagle's delay would add to each.
  uv_tcp_nodelay(record->get(), 1);
  // The first probe goes out after 300 idle seconds. Failure is only logged, since the connection
  // works without keep-alive.
  int keepalive = uv_tcp_keepalive(record->get(), 1, 300);
  if (keepalive != 0)
    XQT_LOG(4) << "[" << token_ << "] keep alive open failed." << ErrorText(keepalive);
  return 0;
}

void IPCSocketConnectionImpl::OnConnect(uv_connect_t* request, int status) {
  // Adopted before the status is looked at, so a cancelled connect also gives up the request and
  // its reference.
  ConnectRequest connect = ConnectRequest::Adopt(request);
  if (status == UV_ECANCELED)
    return;  // closed meanwhile
  connect.held()->OnConnectDone(status);
}

std::shared_ptr<IPCMessage> IPCSocketConnectionImpl::Deframe(std::string& buffer,
                                                             uint32_t cap,
                                                             IPCFrameStatus* status) {
  return IPCSocketMessageImpl::Decode(buffer, cap, status);
}

void IPCSocketConnectionImpl::HandshakeStep() {
  if (!handler_) {
    XQT_LOG(1) << "cannot find handshake handler for version " << request_->version;
    return;
  }
  if (is_server_)
    handler_->DoServerHandshake(this);
  else
    handler_->DoClientHandshake(this);
}

void IPCSocketConnectionImpl::LogError(int code) {
  XQT_LOG(3) << token_ << " ipc disconnected, error:" << ErrorText(code);
}

}  // namespace base::processing
