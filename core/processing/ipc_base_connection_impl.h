// What the TCP and the named-pipe channel share: the stream, framing,
// the send queue, response matching and the delegate.
#ifndef XQT_CORE_PROCESSING_IPC_BASE_CONNECTION_IMPL_H_
#define XQT_CORE_PROCESSING_IPC_BASE_CONNECTION_IMPL_H_

#include <uv.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/processing/ipc_frame.h"
#include "core/processing/ipc_handshake.h"
#include "core/threading/uv_handle.h"
#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/base/thread_annotations.h"
#include "xqt/processing/ipc_channel.h"
#include "xqt/threading/timer.h"

namespace base::processing {

// One end of a channel. The connecting end opens its stream in Connect;
// the accepted end is given its server's stream record. Every libuv call,
// the buffers, both maps and the handshake run on the io looper; delegate
// calls run on the callback looper under the recursive delegate lock that
// SetDelegate and Disconnect take, so none runs once Disconnect returned.
// The open stream holds a strong reference until its close callback.
//
// Hostile input is bounded: a frame longer than the cap (small before the
// handshake is done) or a body that does not parse closes the connection;
// the accepting end closes a handshake that is not done by its deadline.
// The token is written once on the io looper before OnConnected is posted;
// read it from the delegate or after.
class IPCBaseConnectionImpl : public IPCHandshakeConnection,
                              public base::support_weak_shared_from_this<IPCBaseConnectionImpl> {
 public:
  using Callback = std::function<void(std::shared_ptr<IPCMessage>)>;
  using TcpHandle = base::threading::UvHandle<uv_tcp_t, std::shared_ptr<IPCBaseConnectionImpl>>;
  using PipeHandle = base::threading::UvHandle<uv_pipe_t, std::shared_ptr<IPCBaseConnectionImpl>>;

  struct IPCMessageInfo {
    std::shared_ptr<IPCMessage> message;
    Callback callback;
    std::unique_ptr<base::threading::Timer> timer;
    std::shared_ptr<base::threading::Looper> callback_looper;
  };

  IPCBaseConnectionImpl(std::unique_ptr<IPCClientChannel::Request> request,
                        std::shared_ptr<base::threading::Looper> io_looper,
                        IPCClientChannel* channel,
                        std::shared_ptr<base::threading::Looper> callback_looper);
  ~IPCBaseConnectionImpl() override;

  // After construction, on the io looper for an accepted end: the stream
  // record keeps this end alive from now on.
  void Init();

  const std::string& GetToken() { return token_; }
  const std::string& GetName() { return name_; }
  void SetDelegate(IPCClientChannel::Delegate* delegate);
  void SetConnectTimeout(uint64_t milliseconds) { connect_timeout_ms_ = milliseconds; }
  void Connect();
  void Disconnect();
  bool Send(std::shared_ptr<IPCMessage> message,
            Callback callback,
            std::shared_ptr<base::threading::Looper> callback_looper);

  // Where the handshake stands; 3 once messages flow. Any thread.
  virtual State HandshakeState() const = 0;

  // The record of a stream handle of either kind, and what it holds.
  static std::shared_ptr<IPCBaseConnectionImpl> OwnerOf(uv_handle_t* handle);
  // The closed hook of every stream record.
  template <typename Record>
  static void OnStreamClosed(Record* record) {
    if (const auto& owner = record->held())
      owner->ForgetStream(record);
  }

  // The connect completed with `status` (io looper).
  void OnConnectDone(int status);

  // IPCHandshakeConnection (io looper).
  std::shared_ptr<IPCMessage> ReadMessage() override;
  void SendHandshakeMessage(std::shared_ptr<IPCMessage> message) override;
  void HandleConnected() override;
  void HandleError(int code) override;
  void SetToken(const std::string& token) override { token_ = token; }
  const std::string& token() const override { return token_; }
  const uint8_t* custom_data() const override { return request_->custom_data; }
  uint16_t custom_data_length() const override { return request_->custom_data_length; }

 protected:
  // Opens the connecting end's stream and starts its connect, which ends
  // in OnConnectDone; 0 or a negative libuv code.
  virtual int DoConnectToServer() = 0;
  // Cuts the next frame of this transport's message kind.
  virtual std::shared_ptr<IPCMessage> Deframe(std::string& buffer,
                                              uint32_t cap,
                                              IPCFrameStatus* status) = 0;
  // One handshake step of this end, on an arrival (or, for a fresh
  // connecting end, once its connect completed).
  virtual void HandshakeStep() = 0;
  // The transport's line for a failure.
  virtual void LogError(int code) = 0;
  // The accepted end checks who is on the other side before it reads; 0 or
  // a negative libuv code.
  virtual int CheckPeer() { return 0; }
  virtual bool UsesConnectTimer() const { return false; }

  // For DoConnectToServer: the stream now opened.
  void SetStream(base::threading::UvOwnedHandle* record, uv_stream_t* stream);
  uv_loop_t* loop() const;
  uv_stream_t* stream() const { return stream_; }

  const std::unique_ptr<IPCClientChannel::Request> request_;
  const std::shared_ptr<base::threading::Looper> io_looper_;
  const std::shared_ptr<base::threading::Looper> callback_looper_;
  const bool is_server_;
  std::string token_;
  std::string receive_;  // io looper only

 private:
  static void OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
  static void OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void OnWrite(uv_write_t* request, int status);

  void DoStart();
  void StartReading();
  void StartConnectTimer();
  void StartHandshakeDeadline();
  void CloseStream();
  void ForgetStream(base::threading::UvOwnedHandle* record);
  void HandleReceivedData();
  void DeliverFrames();
  void DoSend(std::shared_ptr<IPCMessageInfo> info);
  void DoSendFromMap();
  void WriteMessage(const std::shared_ptr<IPCMessageInfo>& info);
  void HandleResponseTimeout(uint32_t sequence);
  // Runs `call` with the delegate on the callback looper, if this end is
  // still there then.
  void Tell(std::function<void(IPCClientChannel::Delegate*, IPCClientChannel*)> call);

  IPCClientChannel* const channel_;
  const std::string name_;
  base::threading::UvOwnedHandle* record_ = nullptr;  // io looper only
  uv_stream_t* stream_ = nullptr;                     // io looper only
  bool ended_ = false;                                // io looper only: failure reported
  std::vector<char> read_vector_;
  std::map<uint32_t, std::shared_ptr<IPCMessageInfo>> send_map_;
  std::map<uint32_t, std::shared_ptr<IPCMessageInfo>> pending_map_;
  uint64_t connect_timeout_ms_ = 0;  // set before Connect
  std::unique_ptr<base::threading::Timer> connect_timer_;
  std::unique_ptr<base::threading::Timer> handshake_timer_;
  base::RecursiveMutex delegate_lock_;
  IPCClientChannel::Delegate* delegate_ XQT_GUARDED_BY(delegate_lock_) = nullptr;
};

// How long an accepting end waits for the handshake before it closes, in
// ms; a setting for tests (default 10 s).
uint64_t IPCHandshakeDeadlineMs();
void SetIPCHandshakeDeadlineMs(uint64_t milliseconds);

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_BASE_CONNECTION_IMPL_H_
