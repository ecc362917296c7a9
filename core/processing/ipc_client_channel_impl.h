// The named-pipe transport of a channel.
#ifndef XQT_CORE_PROCESSING_IPC_CLIENT_CHANNEL_IMPL_H_
#define XQT_CORE_PROCESSING_IPC_CLIENT_CHANNEL_IMPL_H_

#include <memory>
#include <mutex>
#include <string>

#include "core/processing/ipc_base_connection_impl.h"
#include "xqt/base/state_holder.h"

namespace base::processing {

// DataStream frames over a Unix socket (the named pipe of the channel's
// name) with a version-1 challenge handshake of its own, whatever the
// request's version. Both ends check that the peer runs as this user
// (SO_PEERCRED) before anything is read. No connect time-out.
class IPCClientChannelImpl : public IPCBaseConnectionImpl {
 public:
  IPCClientChannelImpl(std::unique_ptr<IPCClientChannel::Request> request,
                       std::shared_ptr<base::threading::Looper> io_looper,
                       IPCClientChannel* channel,
                       std::shared_ptr<base::threading::Looper> callback_looper);
  ~IPCClientChannelImpl() override;

  State HandshakeState() const override { return state_.CurrentState(); }

 protected:
  int DoConnectToServer() override;
  std::shared_ptr<IPCMessage> Deframe(std::string& buffer,
                                      uint32_t cap,
                                      IPCFrameStatus* status) override;
  void HandshakeStep() override;
  void LogError(int code) override;
  int CheckPeer() override;

 private:
  static void OnConnect(uv_connect_t* request, int status);

  std::shared_ptr<IPCMessage> NewHandshakeMessage(uint8_t cipher) const;
  void StartClientNegotiation();
  void StartClientAuth();
  void HandleAuthResult();
  void ReplyClientNegotiation();
  void ReplyAuthResultVer1();

  base::StateHolder<State, std::mutex> state_{kHandshakeNone};
};

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_CLIENT_CHANNEL_IMPL_H_
