// The client channels handed to the application.
#ifndef XQT_CORE_PROCESSING_IPC_CLIENT_CHANNEL_WRAPPER_H_
#define XQT_CORE_PROCESSING_IPC_CLIENT_CHANNEL_WRAPPER_H_

#include <memory>
#include <string>

#include "core/processing/ipc_client_channel_impl.h"
#include "core/processing/ipc_socket_connection_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/processing/ipc_channel.h"

namespace base::processing {

// Forwards to its implementation; empty values once it is gone. The
// destructor disconnects (no delegate call follows) and then lets go; the
// implementation lives on until its stream has closed. `Impl` is
// IPCSocketConnectionImpl (TCP) or IPCClientChannelImpl (pipe).
template <typename Impl>
class IPCConnectionWrapper : public IPCClientChannel {
 public:
  IPCConnectionWrapper(std::unique_ptr<IPCClientChannel::Request> request,
                       std::shared_ptr<base::threading::Looper> io_looper,
                       std::shared_ptr<base::threading::Looper> callback_looper) {
    auto impl = std::make_shared<Impl>(std::move(request), std::move(io_looper), this,
                                       std::move(callback_looper));
    impl->Init();
    impl_.Set(std::move(impl));
  }
  ~IPCConnectionWrapper() override {
    if (auto impl = impl_.Get())
      impl->Disconnect();
    impl_.Reset();
  }

  const std::string& GetToken() override {
    auto impl = impl_.Get();
    return impl ? impl->GetToken() : Empty();
  }
  const std::string& GetName() override {
    auto impl = impl_.Get();
    return impl ? impl->GetName() : Empty();
  }
  void SetDelegate(Delegate* delegate) override {
    if (auto impl = impl_.Get())
      impl->SetDelegate(delegate);
  }
  void SetConnectTimeout(uint64_t milliseconds) override;
  void Connect() override {
    if (auto impl = impl_.Get())
      impl->Connect();
  }
  void Disconnect() override {
    if (auto impl = impl_.Get())
      impl->Disconnect();
  }
  bool Send(std::shared_ptr<IPCMessage> message,
            std::function<void(std::shared_ptr<IPCMessage>)> callback,
            std::shared_ptr<base::threading::Looper> callback_looper) override {
    auto impl = impl_.Get();
    return impl && impl->Send(std::move(message), std::move(callback), std::move(callback_looper));
  }

 private:
  static const std::string& Empty() {
    static const std::string* empty = new std::string;
    return *empty;
  }

  base::SharedPtrHolder<Impl> impl_;
};

template <>
inline void IPCConnectionWrapper<IPCSocketConnectionImpl>::SetConnectTimeout(
    uint64_t milliseconds) {
  if (auto impl = impl_.Get())
    impl->SetConnectTimeout(milliseconds);
}

// A pipe has no connect time-out.
template <>
inline void IPCConnectionWrapper<IPCClientChannelImpl>::SetConnectTimeout(uint64_t) {}

using IPCClientChannelImplWrapper = IPCConnectionWrapper<IPCClientChannelImpl>;

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_CLIENT_CHANNEL_WRAPPER_H_
