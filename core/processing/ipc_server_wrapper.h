// The servers handed to the application.
#ifndef XQT_CORE_PROCESSING_IPC_SERVER_WRAPPER_H_
#define XQT_CORE_PROCESSING_IPC_SERVER_WRAPPER_H_

#include <memory>
#include <string>

#include "core/processing/ipc_server_channel_impl.h"
#include "core/processing/ipc_socket_server_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/processing/ipc_channel.h"

namespace base::processing {

// Forwards to its implementation; empty values once it is gone. The
// destructor stops listening (no delegate call follows), then lets go.
template <typename Impl>
class IPCServerWrapper : public IPCServerChannel {
 public:
  // The implementation is made as a shared_ptr because Listen calls shared_from_this. `delegate`
  // is a raw pointer and must stay valid until the destructor has stopped the server.
  IPCServerWrapper(std::unique_ptr<IPCClientChannel::Request> request,
                   std::shared_ptr<base::threading::Looper> io_looper,
                   IPCServerChannel::Delegate* delegate,
                   std::shared_ptr<base::threading::Looper> callback_looper) {
    impl_.Set(std::make_shared<Impl>(std::move(request), std::move(io_looper), delegate,
                                     std::move(callback_looper)));
  }
  // Stopping comes before the reset because the open listener is given its own reference to the
  // implementation; dropping only the wrapper's reference would not end the listening.
  ~IPCServerWrapper() override {
    if (auto impl = impl_.Get())
      impl->StopListen();
    impl_.Reset();
  }

  void StartListen() override {
    // The local shared_ptr keeps the implementation alive for the length of the call, even if the
    // holder is reset meanwhile.
    if (auto impl = impl_.Get())
      impl->StartListen();
  }
  void StopListen() override {
    if (auto impl = impl_.Get())
      impl->StopListen();
  }
  const std::string& GetName() override {
    // The method returns a reference, so the fallback must outlive the call; it is made once and
    // never deleted.
    static const std::string* empty = new std::string;
    auto impl = impl_.Get();
    return impl ? impl->GetName() : *empty;
  }

 private:
  base::SharedPtrHolder<Impl> impl_;
};

using IPCServerChannelWrapper = IPCServerWrapper<IPCServerChannelImpl>;

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_SERVER_WRAPPER_H_
