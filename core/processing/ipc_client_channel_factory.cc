/*
 * Builds a client channel for the transport its request names: type 0 gives a named pipe, type 1 a
 * TCP socket, and another type is logged and gives null.
 */
#include <memory>
#include <utility>

#include "core/processing/ipc_client_channel_wrapper.h"
#include "core/threading/service_args.h"
#include "xqt/log/logging.h"
#include "xqt/processing/ipc_channel.h"

namespace base::processing {

std::shared_ptr<IPCClientChannel> CreateIPCClientChannel(
    std::unique_ptr<IPCClientChannel::Request> request,
    std::shared_ptr<base::threading::Looper> io_looper,
    std::shared_ptr<base::threading::Looper> callback_looper) {
  request = base::threading::ServiceRequest(std::move(request));
  // Checked before the loopers are settled, so a refused request never gets as far as
  // ServiceLooperOrEmpty.
  if (request->connection_type != 0 && request->connection_type != 1) {
    XQT_LOG(1) << "unknown connection type: " << request->connection_type;
    return nullptr;
  }
  io_looper = base::threading::ServiceLooperOrEmpty(std::move(io_looper), "ipc channel");
  // Must follow the line that settles io_looper: the fallback shares that looper, not the argument
  // as it was passed in.
  if (!callback_looper)
    callback_looper = io_looper;
  if (request->connection_type == 0)
    return std::make_shared<IPCClientChannelImplWrapper>(std::move(request), std::move(io_looper),
                                                         std::move(callback_looper));
  return std::make_shared<IPCConnectionWrapper<IPCSocketConnectionImpl>>(
      std::move(request), std::move(io_looper), std::move(callback_looper));
}

}  // namespace base::processing
