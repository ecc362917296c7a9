// The TCP transport of a channel.
#ifndef XQT_CORE_PROCESSING_IPC_SOCKET_CONNECTION_IMPL_H_
#define XQT_CORE_PROCESSING_IPC_SOCKET_CONNECTION_IMPL_H_

#include <memory>
#include <string>

#include "core/processing/ipc_base_connection_impl.h"
#include "core/processing/ipc_handshake.h"

namespace base::processing {

// FlexBuffers frames over TCP with the versioned handshake of its
// handler; the connecting end dials an IPv4 literal (no name lookup) with
// keep-alive on and an optional connect time-out. A version without a
// handler never completes its handshake: Send always refuses.
class IPCSocketConnectionImpl : public IPCBaseConnectionImpl {
 public:
  IPCSocketConnectionImpl(std::unique_ptr<IPCClientChannel::Request> request,
                          std::shared_ptr<base::threading::Looper> io_looper,
                          IPCClientChannel* channel,
                          std::shared_ptr<base::threading::Looper> callback_looper);
  ~IPCSocketConnectionImpl() override;

  State HandshakeState() const override;

 protected:
  int DoConnectToServer() override;
  std::shared_ptr<IPCMessage> Deframe(std::string& buffer,
                                      uint32_t cap,
                                      IPCFrameStatus* status) override;
  void HandshakeStep() override;
  void LogError(int code) override;
  bool UsesConnectTimer() const override { return true; }

 private:
  static void OnConnect(uv_connect_t* request, int status);

  const std::shared_ptr<IPCAbstractHandshakeHandler> handler_;
};

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_SOCKET_CONNECTION_IMPL_H_
