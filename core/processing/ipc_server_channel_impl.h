// The named-pipe server of the channels.
#ifndef XQT_CORE_PROCESSING_IPC_SERVER_CHANNEL_IMPL_H_
#define XQT_CORE_PROCESSING_IPC_SERVER_CHANNEL_IMPL_H_

#include <memory>
#include <string>

#include "core/processing/ipc_base_server_impl.h"

namespace base::processing {

// Binds the Unix socket of the channel's name in the user's private
// socket directory, mode 0600. A socket file that no server answers is
// stale and removed first; one that a server answers is left alone and
// the bind fails with UV_EADDRINUSE. The file goes when the listener
// closes. Accepted channels carry the defaults and an empty name.
class IPCServerChannelImpl : public IPCBaseServerImpl {
 public:
  using IPCBaseServerImpl::IPCBaseServerImpl;
  ~IPCServerChannelImpl() override;

 protected:
  int Listen() override;
  std::unique_ptr<IPCClientChannel::Request> Accept() override;
  void OnListenerClosed() override;
  const char* Kind() const override { return "pipe"; }

 private:
  using Listener = base::threading::UvHandle<uv_pipe_t, std::shared_ptr<IPCBaseServerImpl>>;

  std::string bound_path_;  // io looper only
};

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_SERVER_CHANNEL_IMPL_H_
