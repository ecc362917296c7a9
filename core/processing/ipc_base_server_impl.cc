/*
 * Runs the listening side of an IPC channel: opens the listener on the io looper, tells the
 * delegate how that went, and turns each accepted stream into a client channel. StartListen posts
 * DoListen; HandleConnection accepts on the io looper and passes the channel to
 * HandleNewConnection, normally on the callback looper. The transport supplies Listen and Accept.
 * StopListen clears the delegate, which ends both reports and new channels, and then closes the
 * listener.
 */
#include "core/processing/ipc_base_server_impl.h"

#include <utility>

#include "core/threading/event_loop_of.h"
#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"

namespace base::processing {

IPCBaseServerImpl::IPCBaseServerImpl(std::unique_ptr<IPCClientChannel::Request> request,
                                     std::shared_ptr<base::threading::Looper> io_looper,
                                     IPCServerChannel::Delegate* delegate,
                                     std::shared_ptr<base::threading::Looper> callback_looper)
    : request_(std::move(request)),
      io_looper_(std::move(io_looper)),
      callback_looper_(std::move(callback_looper)),
      name_(request_->name),
      delegate_(delegate) {}

IPCBaseServerImpl::~IPCBaseServerImpl() = default;

uv_loop_t* IPCBaseServerImpl::loop() const {
  return base::threading::EventLoopOf(io_looper_);
}

void IPCBaseServerImpl::StartListen() {
  XQT_LOG(6) << "IPC Server Start listen :" << name_;
  auto self = shared_from_this();
  // As for a connection, a 0 from Execute is a refusal only off the io looper's thread; the
  // delegate then hears UV_EINVAL.
  bool started = base::threading::EventLoopOf(io_looper_, "ipc server") &&
                 (io_looper_->Execute([self] { self->DoListen(); }) != 0 ||
                  base::threading::LooperThread::IsCurrentLooper(io_looper_));
  if (!started)
    Tell([](IPCServerChannel::Delegate* delegate) { delegate->OnListenResult(UV_EINVAL); });
}

void IPCBaseServerImpl::StopListen() {
  {
    base::MutexLock hold(delegate_lock_);
    // Cleared before the close is posted, so a channel accepted but not yet handed over is dropped
    // in HandleNewConnection.
    delegate_ = nullptr;
  }
  auto self = shared_from_this();
  io_looper_->Execute([self] { self->CloseListener(); });
}

void IPCBaseServerImpl::DoListen() {
  XQT_DCHECK_CALLED_ON(io_looper_);
  // A repeated StartListen on an open listener changes nothing and brings no second
  // OnListenResult.
  if (record_) {
    XQT_LOG(4) << "already listen";
    return;
  }
  int result = Listen();
  if (result != 0) {
    HandleError(result);
    return;
  }
  Tell([](IPCServerChannel::Delegate* delegate) { delegate->OnListenResult(0); });
}

void IPCBaseServerImpl::SetListener(base::threading::UvOwnedHandle* record, uv_stream_t* stream) {
  record_ = record;
  listener_ = stream;
}

void IPCBaseServerImpl::CloseListener() {
  // Cleared first, so that a second call finds nothing to close.
  base::threading::UvOwnedHandle* record = std::exchange(record_, nullptr);
  listener_ = nullptr;
  if (record && !record->IsClosing())
    record->Close();
}

void IPCBaseServerImpl::ForgetListener(base::threading::UvOwnedHandle* record) {
  if (record_ == record) {
    record_ = nullptr;
    listener_ = nullptr;
  }
  // Called outside the test: after CloseListener record_ is already null, yet the transport still
  // has to learn that the handle is closed.
  OnListenerClosed();
}

void IPCBaseServerImpl::HandleConnection(int status) {
  XQT_DCHECK_CALLED_ON(io_looper_);
  if (status < 0) {
    // Out of descriptors and the like: the next connection may do.
    XQT_LOG(3) << "ipc server accept error:" << uv_strerror(status);
    return;
  }
  std::unique_ptr<IPCClientChannel::Request> accepted = Accept();
  if (!accepted)
    return;
  // Created here on the io looper, to which the accepted stream belongs. The task below holds the
  // channel, so it goes away with the task if the server is gone by then.
  std::shared_ptr<IPCClientChannel> channel =
      CreateIPCClientChannel(std::move(accepted), io_looper_, callback_looper_);
  std::weak_ptr<IPCBaseServerImpl> weak = weak_from_this();
  std::function<void()> task = [weak, channel] {
    if (auto self = weak.lock())
      self->HandleNewConnection(channel);
  };
  // If the callback looper refuses the task, the channel is handed over on this thread rather than
  // lost.
  if (callback_looper_->Execute(task) == 0 &&
      !base::threading::LooperThread::IsCurrentLooper(callback_looper_))
    task();
}

void IPCBaseServerImpl::HandleNewConnection(std::shared_ptr<IPCClientChannel> channel) {
  XQT_LOG(6) << "on new " << Kind() << " ipc connection. name: "
             << (request_->connection_type == 1
                     ? request_->host + ":" + std::to_string(request_->port)
                     : name_);
  // Held across both calls, so StopListen on another thread cannot clear the delegate between the
  // test and its use.
  base::MutexLock hold(delegate_lock_);
  if (!delegate_)
    return;  // dropped: its wrapper closes it
  channel->Connect();
  delegate_->OnNewConnection(channel);
}

void IPCBaseServerImpl::HandleError(int code) {
  XQT_LOG(3) << "ipc server error:" << (code < 0 ? uv_strerror(code) : "nullptr");
  // Closed before the report is sent, so that a new StartListen made in answer to it finds no open
  // listener.
  CloseListener();
  Tell([code](IPCServerChannel::Delegate* delegate) { delegate->OnListenResult(code); });
}

void IPCBaseServerImpl::Tell(std::function<void(IPCServerChannel::Delegate*)> call) {
  // A report still queued does not keep the server alive; it is dropped once the server is gone.
  std::weak_ptr<IPCBaseServerImpl> weak = weak_from_this();
  std::function<void()> task = [weak, call] {
    auto self = weak.lock();
    if (!self)
      return;
    base::MutexLock hold(self->delegate_lock_);
    if (self->delegate_)
      call(self->delegate_);
  };
  if (callback_looper_ && callback_looper_->Execute(task) != 0)
    return;
  if (!callback_looper_ || !base::threading::LooperThread::IsCurrentLooper(callback_looper_))
    task();
}

}  // namespace base::processing
