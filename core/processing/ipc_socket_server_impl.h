// The TCP server of the channels.
#ifndef XQT_CORE_PROCESSING_IPC_SOCKET_SERVER_IMPL_H_
#define XQT_CORE_PROCESSING_IPC_SOCKET_SERVER_IMPL_H_

#include <memory>

#include "core/processing/ipc_base_server_impl.h"

namespace base::processing {

// Binds the request's IPv4 literal and port, or 127.0.0.1 when the
// request names no host: other machines reach it only when the caller
// asks for that. Accepted channels carry the server's handshake version,
// host and port.
class IPCSocketServerImpl : public IPCBaseServerImpl {
 public:
  using IPCBaseServerImpl::IPCBaseServerImpl;
  ~IPCSocketServerImpl() override;

 protected:
  int Listen() override;
  std::unique_ptr<IPCClientChannel::Request> Accept() override;
  const char* Kind() const override { return "socket"; }

 private:
  using Listener = base::threading::UvHandle<uv_tcp_t, std::shared_ptr<IPCBaseServerImpl>>;
};

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_SOCKET_SERVER_IMPL_H_
