// What the TCP and the named-pipe server share.
#ifndef XQT_CORE_PROCESSING_IPC_BASE_SERVER_IMPL_H_
#define XQT_CORE_PROCESSING_IPC_BASE_SERVER_IMPL_H_

#include <uv.h>

#include <functional>
#include <memory>
#include <string>

#include "core/threading/uv_handle.h"
#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/base/thread_annotations.h"
#include "xqt/processing/ipc_channel.h"

namespace base::processing {

// Listens on its io looper and hands each accepted connection, as a
// started channel on the same two loopers, to its delegate on the
// callback looper, under the recursive delegate lock that StopListen
// takes: once StopListen has returned no delegate call runs, and none
// follows, for good. A failed accept is logged and the server keeps
// listening; a listener that fails is closed and told as OnListenResult.
// The open listener holds a strong reference until its close callback.
class IPCBaseServerImpl : public base::support_weak_shared_from_this<IPCBaseServerImpl> {
 public:
  IPCBaseServerImpl(std::unique_ptr<IPCClientChannel::Request> request,
                    std::shared_ptr<base::threading::Looper> io_looper,
                    IPCServerChannel::Delegate* delegate,
                    std::shared_ptr<base::threading::Looper> callback_looper);
  virtual ~IPCBaseServerImpl();

  void StartListen();
  void StopListen();
  const std::string& GetName() const { return name_; }

 protected:
  // Opens, binds and listens (OnConnection of its record); 0 or a
  // negative code.
  virtual int Listen() = 0;
  // The request of one accepted connection, its stream opened and
  // accepted; null (logged) when the accept failed.
  virtual std::unique_ptr<IPCClientChannel::Request> Accept() = 0;
  // After the listener closed.
  virtual void OnListenerClosed() {}
  virtual const char* Kind() const = 0;

  void SetListener(base::threading::UvOwnedHandle* record, uv_stream_t* stream);
  uv_stream_t* listener() const { return listener_; }
  uv_loop_t* loop() const;

  const std::unique_ptr<IPCClientChannel::Request> request_;
  const std::shared_ptr<base::threading::Looper> io_looper_;
  const std::shared_ptr<base::threading::Looper> callback_looper_;

 public:
  template <typename Record>
  static void OnListenerClosedHook(Record* record) {
    if (const auto& owner = record->held())
      owner->ForgetListener(record);
  }
  template <typename Record>
  static void OnConnection(uv_stream_t* stream, int status) {
    std::shared_ptr<IPCBaseServerImpl> self = Record::From(stream)->held();
    self->HandleConnection(status);
  }

 private:
  void DoListen();
  void CloseListener();
  void ForgetListener(base::threading::UvOwnedHandle* record);
  void HandleConnection(int status);
  void HandleNewConnection(std::shared_ptr<IPCClientChannel> channel);
  void HandleError(int code);
  void Tell(std::function<void(IPCServerChannel::Delegate*)> call);

  const std::string name_;
  base::threading::UvOwnedHandle* record_ = nullptr;  // io looper only
  uv_stream_t* listener_ = nullptr;                   // io looper only
  base::RecursiveMutex delegate_lock_;
  IPCServerChannel::Delegate* delegate_ XQT_GUARDED_BY(delegate_lock_);
};

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_BASE_SERVER_IMPL_H_
