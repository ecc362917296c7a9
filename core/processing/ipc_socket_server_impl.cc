/*
 * Opens a TCP listener on the server's loop and turns each pending connection into a channel
 * request. Listen registers the listening stream, which Accept later reads back through
 * listener(), so Listen has to succeed first. Listen returns its libuv status, while Accept logs a
 * failure and yields null.
 */
#include "core/processing/ipc_socket_server_impl.h"

#include <climits>

#include "core/processing/ipc_base_connection_impl.h"
#include "xqt/log/logging.h"

namespace base::processing {

IPCSocketServerImpl::~IPCSocketServerImpl() = default;

int IPCSocketServerImpl::Listen() {
  int status = 0;
  Listener* record = Listener::Open(
      loop(), [](uv_loop_t* loop, uv_tcp_t* tcp) { return uv_tcp_init(loop, tcp); },
      shared_from_this(), &OnListenerClosedHook<Listener>, &status);
  if (!record)
    return status;
  // Registered before the bind, so the base server knows the handle even when a later step fails
  // and its status is returned.
  SetListener(record, record->stream());
  const std::string host = request_->host.empty() ? "127.0.0.1" : request_->host;
  sockaddr_in address{};
  status = uv_ip4_addr(host.c_str(), request_->port, &address);
  if (status == 0)
    status = uv_tcp_bind(record->get(), reinterpret_cast<const sockaddr*>(&address), 0);
  if (status == 0)
    status = uv_listen(record->stream(), INT_MAX, &OnConnection<Listener>);
  return status;
}

std::unique_ptr<IPCClientChannel::Request> IPCSocketServerImpl::Accept() {
  using Accepted = IPCBaseConnectionImpl::TcpHandle;
  int status = 0;
  Accepted* record = Accepted::Open(
      loop(), [](uv_loop_t* loop, uv_tcp_t* tcp) { return uv_tcp_init(loop, tcp); }, nullptr,
      &IPCBaseConnectionImpl::OnStreamClosed<Accepted>, &status);
  if (record)
    status = uv_accept(listener(), record->stream());
  if (status != 0) {
    XQT_LOG(3) << "ipc server accept error:" << uv_strerror(status);
    if (record)
      record->Close();  // initialised: closed through the loop
    return nullptr;
  }
  uv_tcp_nodelay(record->get(), 1);  // as the connecting end
  auto accepted = std::make_unique<IPCClientChannel::Request>();
  accepted->connection_type = 1;
  // Only the low byte travels on: a request version of 0x102 gives 2.
  accepted->version = request_->version & 0xff;
  accepted->host = request_->host;
  accepted->port = request_->port;
  // The stream goes out still open; from here on closing it is no longer this function's work.
  accepted->handle = record->stream();
  return accepted;
}

}  // namespace base::processing
