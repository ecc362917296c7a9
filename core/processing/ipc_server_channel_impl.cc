/*
 * Runs the listening end of a named pipe as a Unix socket on a libuv loop. Listen resolves the
 * path, clears a stale file, binds and listens; Accept wraps a pending connection in a channel
 * request; OnListenerClosed deletes the socket file. They share bound_path_, which is set only
 * after a successful bind, so a failed start never deletes a file that belongs to another server.
 */
#include "core/processing/ipc_server_channel_impl.h"

#include "core/processing/ipc_base_connection_impl.h"
#include "core/processing/ipc_pipe_path.h"
#include "platform/local_socket.h"
#include "xqt/log/logging.h"

namespace base::processing {

IPCServerChannelImpl::~IPCServerChannelImpl() = default;

int IPCServerChannelImpl::Listen() {
  std::string path;
  int status = IPCPipePath(request_->name, &path);
  // Has to precede the bind, which fails when a file already exists at the path.
  if (status == 0)
    status = xqt::platform::RemoveStaleLocalSocket(path);
  if (status != 0) {
    XQT_LOG(6) << "ipc server start:" << path << " result:" << uv_strerror(status);
    return status;
  }
  Listener* record = Listener::Open(
      loop(), [](uv_loop_t* loop, uv_pipe_t* pipe) { return uv_pipe_init(loop, pipe, 0); },
      shared_from_this(), &OnListenerClosedHook<Listener>, &status);
  if (record) {
    SetListener(record, record->stream());
    status = uv_pipe_bind(record->get(), path.c_str());
  }
  if (status == 0) {
    // Recorded before uv_listen, so OnListenerClosed can remove the file even if listening fails.
    bound_path_ = path;
    // Only this user: the directory is private too.
    int restricted = xqt::platform::RestrictLocalSocket(path);
    // Kept out of `status`: a failed chmod is logged and the start goes on. The chmod comes before
    // uv_listen because clients can connect only once the socket listens.
    if (restricted != 0)
      XQT_LOG(4) << "ipc server chmod " << path << ":" << uv_strerror(restricted);
    status = uv_listen(record->stream(), 128, &OnConnection<Listener>);
  }
  if (status != 0)
    XQT_LOG(6) << "ipc server start:" << path << " result:" << uv_strerror(status);
  return status;
}

void IPCServerChannelImpl::OnListenerClosed() {
  if (bound_path_.empty())
    return;
  uv_fs_t request;
  // Without a callback libuv unlinks synchronously. The result is ignored, so a file that is
  // already gone does no harm.
  uv_fs_unlink(nullptr, &request, bound_path_.c_str(), nullptr);
  uv_fs_req_cleanup(&request);
  bound_path_.clear();
}

std::unique_ptr<IPCClientChannel::Request> IPCServerChannelImpl::Accept() {
  using Accepted = IPCBaseConnectionImpl::PipeHandle;
  int status = 0;
  // Opened on the listener's own loop, as uv_accept requires. The owner is null because no
  // connection exists yet.
  Accepted* record = Accepted::Open(
      loop(), [](uv_loop_t* loop, uv_pipe_t* pipe) { return uv_pipe_init(loop, pipe, 0); }, nullptr,
      &IPCBaseConnectionImpl::OnStreamClosed<Accepted>, &status);
  if (record)
    status = uv_accept(listener(), record->stream());
  if (status != 0) {
    XQT_LOG(3) << "ipc server accept error:" << uv_strerror(status);
    // An opened handle has to be closed through the loop even when the accept failed.
    if (record)
      record->Close();
    return nullptr;
  }
  auto accepted = std::make_unique<IPCClientChannel::Request>();
  accepted->handle = record->stream();
  return accepted;
}

}  // namespace base::processing
