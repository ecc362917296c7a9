/*
 * Moves framed messages over one libuv stream, for the connecting and the accepted end alike.
 * Arriving bytes collect in receive_, where handshake steps consume them until the handshake is
 * done; after that DeliverFrames cuts out frames and passes them to the delegate or, for
 * responses, to the callback waiting in pending_map_. Outgoing messages wait in send_map_ until
 * the stream is writable. Public calls post their work to the io looper, and Tell carries events
 * to the callback looper. A null stream_ means closed, and the steps test it after any call that
 * may fail.
 */
#include "core/processing/ipc_base_connection_impl.h"

#include <atomic>
#include <utility>

#include "core/threading/event_loop_of.h"
#include "core/threading/looper_checker.h"
#include "core/threading/uv_request.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"

namespace base::processing {
namespace {

constexpr int64_t kResponseTimeoutMs = 10000;
// Atomic because it may be set and read on different threads. It is read when a deadline starts,
// so a change does not move one already running.
std::atomic<uint64_t> g_handshake_deadline_ms{10000};

// Keeps alive what a write needs until OnWrite: libuv does not copy the frame's bytes, and the
// callback needs the connection.
struct WriteHold {
  std::shared_ptr<IPCBaseConnectionImpl> owner;
  std::unique_ptr<std::vector<uint8_t>> frame;
};
using WriteRequest = base::threading::UvRequest<uv_write_t, WriteHold>;

}  // namespace

uint64_t IPCHandshakeDeadlineMs() {
  return g_handshake_deadline_ms.load();
}

void SetIPCHandshakeDeadlineMs(uint64_t milliseconds) {
  g_handshake_deadline_ms.store(milliseconds);
}

// A request that carries a handle makes this the accepted end. The values are read from request_,
// since the parameter has been moved from by then.
IPCBaseConnectionImpl::IPCBaseConnectionImpl(
    std::unique_ptr<IPCClientChannel::Request> request,
    std::shared_ptr<base::threading::Looper> io_looper,
    IPCClientChannel* channel,
    std::shared_ptr<base::threading::Looper> callback_looper)
    : request_(std::move(request)),
      io_looper_(std::move(io_looper)),
      callback_looper_(std::move(callback_looper)),
      is_server_(request_->handle != nullptr),
      channel_(channel),
      name_(request_->name) {}

IPCBaseConnectionImpl::~IPCBaseConnectionImpl() = default;

void IPCBaseConnectionImpl::Init() {
  if (!is_server_)
    return;
  // The accepted stream came from the server's accept, on this looper.
  auto* handle = reinterpret_cast<uv_handle_t*>(request_->handle);
  auto* owned = static_cast<base::threading::UvOwnedHandle*>(handle->data);
  // TCP and pipe handles live in different record types, so the cast must follow the handle's
  // type. The reference stored here is the one OwnerOf returns to the libuv callbacks.
  if (handle->type == UV_TCP)
    TcpHandle::From(handle)->held() = shared_from_this();
  else
    PipeHandle::From(handle)->held() = shared_from_this();
  record_ = owned;
  stream_ = request_->handle;
}

// Returns a strong reference, so the connection outlives the callback even if the stream is closed
// during it. The handle must sit in one of the two record types.
std::shared_ptr<IPCBaseConnectionImpl> IPCBaseConnectionImpl::OwnerOf(uv_handle_t* handle) {
  if (handle->type == UV_TCP)
    return TcpHandle::From(handle)->held();
  return PipeHandle::From(handle)->held();
}

uv_loop_t* IPCBaseConnectionImpl::loop() const {
  return base::threading::EventLoopOf(io_looper_);
}

void IPCBaseConnectionImpl::SetDelegate(IPCClientChannel::Delegate* delegate) {
  base::MutexLock hold(delegate_lock_);
  delegate_ = delegate;
}

void IPCBaseConnectionImpl::Connect() {
  auto self = shared_from_this();
  // A 0 from Execute counts as a refusal only when called from another thread; on the io looper's
  // own thread it still counts as started.
  bool started = base::threading::EventLoopOf(io_looper_, "ipc channel") &&
                 (io_looper_->Execute([self] { self->DoStart(); }) != 0 ||
                  base::threading::LooperThread::IsCurrentLooper(io_looper_));
  if (!started) {
    // No loop to connect on: said at once.
    Tell([](IPCClientChannel::Delegate* delegate, IPCClientChannel* channel) {
      delegate->OnDisconnected(channel, 0);
    });
  }
}

void IPCBaseConnectionImpl::Disconnect() {
  {
    base::MutexLock hold(delegate_lock_);
    // Cleared before the close is posted, so whatever the closing stream still reports finds no
    // delegate.
    delegate_ = nullptr;
  }
  auto self = shared_from_this();
  io_looper_->Execute([self] {
    self->CloseStream();
    if (self->connect_timer_)
      self->connect_timer_->Stop();
    if (self->handshake_timer_)
      self->handshake_timer_->Stop();
  });
}

// True means the message was posted to the io looper, not that it was written. With a callback, a
// null message later tells of a timeout.
bool IPCBaseConnectionImpl::Send(std::shared_ptr<IPCMessage> message,
                                 Callback callback,
                                 std::shared_ptr<base::threading::Looper> callback_looper) {
  State state = HandshakeState();
  if (state != kHandshakeDone || !message) {
    XQT_LOG(4) << "hand shake is not complete:" << static_cast<int>(state);
    return false;
  }
  auto info = std::make_shared<IPCMessageInfo>();
  info->message = std::move(message);
  info->callback = std::move(callback);
  info->callback_looper =
      callback_looper ? std::move(callback_looper) : base::threading::LooperThread::MainLooper();
  auto self = shared_from_this();
  io_looper_->Execute([self, info] { self->DoSend(info); });
  return true;
}

void IPCBaseConnectionImpl::DoStart() {
  XQT_DCHECK_CALLED_ON(io_looper_);
  if (is_server_) {
    // The stream can be closed between the accept and this task, for instance by a looper that
    // shuts down.
    if (!stream_) {
      HandleError(UV_ENOTCONN);
      return;
    }
    int peer = CheckPeer();
    if (peer != 0) {
      HandleError(peer);
      return;
    }
    // Started before reading, so that a read that fails at once finds the timer and stops it in
    // HandleError. This end sends nothing yet: its first handshake step follows the first arrival.
    StartHandshakeDeadline();
    StartReading();
    return;
  }
  if (stream_) {
    XQT_LOG(4) << "[" << token_ << "] already connected";
    return;
  }
  int result = DoConnectToServer();
  if (UsesConnectTimer())
    StartConnectTimer();
  if (result != 0)
    HandleError(result);
}

void IPCBaseConnectionImpl::SetStream(base::threading::UvOwnedHandle* record, uv_stream_t* stream) {
  record_ = record;
  stream_ = stream;
}

void IPCBaseConnectionImpl::OnConnectDone(int status) {
  XQT_DCHECK_CALLED_ON(io_looper_);
  // The timer covers the connect alone, so success and failure both stop it.
  if (connect_timer_)
    connect_timer_->Stop();
  if (status != 0) {
    HandleError(status);
    return;
  }
  if (!stream_)
    return;  // disconnected meanwhile
  int peer = CheckPeer();
  if (peer != 0) {
    HandleError(peer);
    return;
  }
  StartReading();
  // The connecting end takes the first step without waiting for bytes. StartReading may have
  // failed and closed the stream, hence the test.
  if (stream_)
    HandshakeStep();
}

void IPCBaseConnectionImpl::StartReading() {
  int result = uv_read_start(stream_, &OnAlloc, &OnRead);
  if (result != 0)
    HandleError(result);
}

void IPCBaseConnectionImpl::StartConnectTimer() {
  if (!connect_timer_) {
    // Weak, because the connection owns the timer: a strong reference would keep both alive.
    std::weak_ptr<IPCBaseConnectionImpl> weak = weak_from_this();
    connect_timer_ = base::threading::CreateTimer(callback_looper_, [weak] {
      auto self = weak.lock();
      if (!self)
        return;
      {
        base::MutexLock hold(self->delegate_lock_);
        // The second argument is 1 for a connect timeout and 0 for the other disconnects.
        // Disconnect then clears the delegate, so the cancelled connect is not reported again.
        if (self->delegate_)
          self->delegate_->OnDisconnected(self->channel_, 1);
      }
      self->Disconnect();
    });
  }
  // A timeout of 0 leaves the timer unstarted.
  if (connect_timeout_ms_ != 0)
    connect_timer_->Start(static_cast<long long>(connect_timeout_ms_), false);
}

void IPCBaseConnectionImpl::StartHandshakeDeadline() {
  std::weak_ptr<IPCBaseConnectionImpl> weak = weak_from_this();
  handshake_timer_ = base::threading::CreateTimer(io_looper_, [weak] {
    auto self = weak.lock();
    // The timer may fire just as the handshake ends or the stream closes; neither is a timeout.
    if (!self || self->HandshakeState() == kHandshakeDone || !self->stream_)
      return;
    XQT_LOG(3) << "[" << self->token_ << "] ipc handshake not done in " << IPCHandshakeDeadlineMs()
               << " ms";
    self->HandleError(UV_ETIMEDOUT);
  });
  handshake_timer_->Start(static_cast<long long>(IPCHandshakeDeadlineMs()), false);
}

void IPCBaseConnectionImpl::CloseStream() {
  XQT_DCHECK_CALLED_ON(io_looper_);
  // Both fields are cleared before the close, which makes a second call do nothing. The IsClosing
  // test matters because libuv does not allow uv_close twice on one handle.
  base::threading::UvOwnedHandle* record = std::exchange(record_, nullptr);
  stream_ = nullptr;
  if (record && !record->IsClosing())
    record->Close();
}

void IPCBaseConnectionImpl::ForgetStream(base::threading::UvOwnedHandle* record) {
  // Closed by us or by a looper that shuts down: forget it either way.
  if (record_ == record) {
    record_ = nullptr;
    stream_ = nullptr;
  }
}

void IPCBaseConnectionImpl::OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf) {
  auto self = OwnerOf(handle);
  // One buffer serves all reads: OnRead copies its bytes to receive_ before libuv asks for the
  // next.
  self->read_vector_.resize(suggested);
  *buf = uv_buf_init(self->read_vector_.data(), static_cast<unsigned>(suggested));
}

void IPCBaseConnectionImpl::OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  auto self = OwnerOf(reinterpret_cast<uv_handle_t*>(stream));
  // 0 is libuv's "nothing to read now"; the end of the stream comes as the negative UV_EOF.
  if (nread == 0) {
    XQT_LOG(6) << "nread = 0";
    return;
  }
  if (nread < 0) {
    self->HandleError(static_cast<int>(nread));
    return;
  }
  // Appended, since a stream keeps no message borders: a frame split over two reads is whole after
  // the second.
  self->receive_.append(buf->base, static_cast<size_t>(nread));
  self->HandleReceivedData();
}

void IPCBaseConnectionImpl::HandleReceivedData() {
  // Every handshake message in this arrival, one step each, until a step
  // takes nothing (it waits for more) or the handshake is done.
  while (HandshakeState() != kHandshakeDone) {
    if (receive_.size() > kIPCHeaderSize + kIPCHandshakeMaxBodyLength) {
      // Nothing the handshake takes: bytes a handshake cannot need.
      HandleError(UV_EPROTO);
      return;
    }
    // A step shows progress by taking bytes out of receive_. An unchanged size means an incomplete
    // message, and going on would loop forever.
    size_t before = receive_.size();
    HandshakeStep();
    if (!stream_ || receive_.size() == before)
      return;
  }
  // Frames that came behind the handshake's last message are not left
  // waiting for another arrival.
  DeliverFrames();
  // Gives messages another try that were left because the stream was not writable.
  DoSendFromMap();
}

void IPCBaseConnectionImpl::DeliverFrames() {
  while (stream_) {
    IPCFrameStatus status = IPCFrameStatus::kNeedMore;
    auto message = Deframe(receive_, kIPCMaxBodyLength, &status);
    if (status == IPCFrameStatus::kTooLarge || status == IPCFrameStatus::kMalformed) {
      HandleError(UV_EPROTO);
      return;
    }
    // No message and no error: the partial frame stays in receive_ for the next arrival.
    if (!message)
      return;
    if (!message->IsResponse()) {
      Tell([message](IPCClientChannel::Delegate* delegate, IPCClientChannel* channel) {
        delegate->OnMessage(channel, message);
      });
      continue;
    }
    auto found = pending_map_.find(message->GetSequence());
    if (found == pending_map_.end())
      continue;  // never asked, answered already or timed out
    std::shared_ptr<IPCMessageInfo> info = found->second;
    // Removed before the callback is posted, so an answer and its timeout cannot both call it. A
    // response with sequence 7 takes entry 7; a second one finds none and is skipped.
    pending_map_.erase(found);
    if (info->timer)
      info->timer->Stop();
    std::weak_ptr<IPCBaseConnectionImpl> weak = weak_from_this();
    info->callback_looper->Execute([weak, info, message] {
      if (weak.lock())
        info->callback(message);
    });
  }
}

// Uses the small handshake cap. Null means either that more bytes are needed or that HandleError
// has just closed the stream.
std::shared_ptr<IPCMessage> IPCBaseConnectionImpl::ReadMessage() {
  IPCFrameStatus status = IPCFrameStatus::kNeedMore;
  auto message = Deframe(receive_, kIPCHandshakeMaxBodyLength, &status);
  if (status == IPCFrameStatus::kTooLarge || status == IPCFrameStatus::kMalformed)
    HandleError(UV_EPROTO);
  return message;
}

// Goes around Send, which refuses everything until the handshake is done. Without a callback no
// response is awaited.
void IPCBaseConnectionImpl::SendHandshakeMessage(std::shared_ptr<IPCMessage> message) {
  auto info = std::make_shared<IPCMessageInfo>();
  info->message = std::move(message);
  DoSend(std::move(info));
}

void IPCBaseConnectionImpl::HandleConnected() {
  if (handshake_timer_)
    handshake_timer_->Stop();
  XQT_LOG(6) << token_ << " ipc connected.";
  Tell([](IPCClientChannel::Delegate* delegate, IPCClientChannel* channel) {
    delegate->OnConnected(channel);
  });
}

void IPCBaseConnectionImpl::HandleError(int code) {
  XQT_DCHECK_CALLED_ON(io_looper_);
  if (ended_)
    return;  // reported once
  // Set before the close because closing cancels queued writes, and their OnWrite comes back here
  // with an error.
  ended_ = true;
  LogError(code);
  CloseStream();
  if (handshake_timer_)
    handshake_timer_->Stop();
  // The code appears only in LogError's line; the delegate gets 0 whatever the cause.
  Tell([](IPCClientChannel::Delegate* delegate, IPCClientChannel* channel) {
    delegate->OnDisconnected(channel, 0);
  });
}

void IPCBaseConnectionImpl::DoSend(std::shared_ptr<IPCMessageInfo> info) {
  XQT_DCHECK_CALLED_ON(io_looper_);
  if (!stream_) {
    XQT_LOG(4) << "uv_pipe is null";
    return;
  }
  // Read before `info` is moved into the map. A message still waiting under the same sequence
  // would be replaced.
  uint32_t sequence = info->message->GetSequence();
  send_map_[sequence] = std::move(info);
  DoSendFromMap();
}

void IPCBaseConnectionImpl::DoSendFromMap() {
  if (send_map_.empty())
    return;
  if (!stream_) {
    XQT_LOG(4) << "uv_pipe is null,may be disconnect or not connect";
    return;
  }
  // libuv queues writes in order: everything waiting goes at once.
  while (!send_map_.empty() && stream_ && uv_is_writable(stream_)) {
    auto first = send_map_.begin();
    std::shared_ptr<IPCMessageInfo> info = first->second;
    uint32_t sequence = first->first;
    send_map_.erase(first);
    WriteMessage(info);
    // Also reached when WriteMessage dropped the message, so its callback still hears null after
    // 10 s.
    if (info->callback) {
      std::weak_ptr<IPCBaseConnectionImpl> weak = weak_from_this();
      // Captures the sequence rather than `info`, which owns this timer and would otherwise keep
      // itself alive.
      info->timer = base::threading::CreateTimer(io_looper_, [weak, sequence] {
        if (auto self = weak.lock())
          self->HandleResponseTimeout(sequence);
      });
      info->timer->Start(kResponseTimeoutMs, false);
      // Entering it after the write loses no answer: reads run on this same looper and cannot come
      // in between.
      pending_map_[sequence] = info;
    }
  }
}

void IPCBaseConnectionImpl::WriteMessage(const std::shared_ptr<IPCMessageInfo>& info) {
  auto frame = info->message->Encode();
  if (!frame)
    return;
  // The cap counts the body alone, so the header is taken off first. DeliverFrames closes the
  // connection on a body above this cap; dropping here loses one message instead.
  if (frame->size() - kIPCHeaderSize > kIPCMaxBodyLength) {
    XQT_LOG(3) << "[" << token_ << "] ipc message of " << frame->size()
               << " bytes is above the limit; dropped";
    return;
  }
  WriteRequest request(WriteHold{shared_from_this(), std::move(frame)});
  // The descriptor may be a local, as libuv copies it; the bytes it points to stay in the request.
  uv_buf_t buf = uv_buf_init(reinterpret_cast<char*>(request.held().frame->data()),
                             static_cast<unsigned>(request.held().frame->size()));
  int result = request.Submit(
      [&](uv_write_t* write) { return uv_write(write, stream_, &buf, 1, &OnWrite); });
  // A write refused at once gets no OnWrite, so its failure is reported here.
  if (result != 0)
    HandleError(result);
}

void IPCBaseConnectionImpl::OnWrite(uv_write_t* write, int status) {
  WriteRequest request = WriteRequest::Adopt(write);
  std::shared_ptr<IPCBaseConnectionImpl> self = request.held().owner;
  if (status < 0) {
    self->HandleError(status);  // nothing once the stream is gone
    return;
  }
  self->DoSendFromMap();
}

void IPCBaseConnectionImpl::HandleResponseTimeout(uint32_t sequence) {
  auto found = pending_map_.find(sequence);
  // The answer may have been taken just before the timer fired. A response after this point finds
  // no entry and is skipped.
  if (found == pending_map_.end())
    return;
  std::shared_ptr<IPCMessageInfo> info = found->second;
  pending_map_.erase(found);
  std::weak_ptr<IPCBaseConnectionImpl> weak = weak_from_this();
  info->callback_looper->Execute([weak, info] {
    if (weak.lock())
      info->callback(nullptr);
  });
}

void IPCBaseConnectionImpl::Tell(
    std::function<void(IPCClientChannel::Delegate*, IPCClientChannel*)> call) {
  std::weak_ptr<IPCBaseConnectionImpl> weak = weak_from_this();
  std::function<void()> task = [weak, call] {
    auto self = weak.lock();
    if (!self)
      return;
    // Held during the call, so Disconnect on another thread waits for it; being recursive, it lets
    // the delegate call Disconnect from inside.
    base::MutexLock hold(self->delegate_lock_);
    if (self->delegate_)
      call(self->delegate_, self->channel_);
  };
  // A callback looper that takes no task (the empty looper) must not leave
  // the delegate waiting: it hears it on this thread.
  if (callback_looper_ && callback_looper_->Execute(task) != 0)
    return;
  // A 0 on the callback looper's own thread is not taken as a refusal, so nothing runs here then.
  // Without a callback looper the task runs at once.
  if (!callback_looper_ || !base::threading::LooperThread::IsCurrentLooper(callback_looper_))
    task();
}

}  // namespace base::processing
