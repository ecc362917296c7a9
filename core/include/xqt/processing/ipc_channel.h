// Inter-process channels: framed messages between processes of the
// application over a named pipe (a Unix socket on Linux) or TCP, after a
// challenge handshake that proves both ends hold the same handshake key.
//
//   base::processing::SetIPCHandshakeSecret(key_32_bytes, iv_16_bytes);
//   auto request = std::make_unique<base::processing::IPCClientChannel::Request>();
//   request->name = "my-service";
//   auto channel = base::processing::CreateIPCClientChannel(std::move(request), io_looper,
//                                                           main_looper);
//   channel->SetDelegate(&delegate);
//   channel->Connect();
#ifndef XQT_PROCESSING_IPC_CHANNEL_H_
#define XQT_PROCESSING_IPC_CHANNEL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/processing/ipc_message.h"
#include "xqt/threading/looper.h"

struct uv_stream_s;

namespace base::processing {

// The handshake key (32 bytes) and IV (16 bytes) of every channel of this
// process; the library has no value of its own, so the application must
// set them before a channel connects or a server accepts. Both ends of a
// channel must hold the same two. False, changing nothing, for other
// lengths. Any thread.
XQT_EXPORT bool SetIPCHandshakeSecret(const std::string& key, const std::string& iv);
// Forgets them: later handshakes fail.
XQT_EXPORT void ClearIPCHandshakeSecret();

// One end of a channel. Made by CreateIPCClientChannel (the connecting
// end) or handed out by a server (the accepted end, already started). Each
// channel runs its socket work on its io looper (an event-loop looper) and
// calls its delegate on its callback looper, holding a recursive lock that
// SetDelegate and Disconnect also take: once Disconnect has returned no
// delegate call runs and none follows. Any thread may call any operation.
class XQT_EXPORT IPCClientChannel {
 public:
  struct XQT_EXPORT Request {
    Request();
    Request(const Request& other);
    Request(Request&& other) noexcept;
    ~Request();
    Request& operator=(const Request& other);
    Request& operator=(Request&& other) noexcept;

    int32_t connection_type = 0;  // 0 named pipe, 1 TCP
    int32_t version = 1;          // handshake version, low byte: 1 or 2 over TCP
    std::string name;             // the pipe's name
    std::string host;             // TCP: an IPv4 literal, no name lookup
    uint16_t port = 0;
    // Set by a server for an accepted connection only.
    uv_stream_s* handle = nullptr;
    // Version-2 negotiation data; not owned, kept alive by the caller until
    // the handshake is done.
    const uint8_t* custom_data = nullptr;
    uint16_t custom_data_length = 0;
  };

  class XQT_EXPORT Delegate {
   public:
    Delegate();
    Delegate(const Delegate& other);
    Delegate& operator=(const Delegate& other);
    virtual ~Delegate();

    // The handshake is done: Send is accepted from now on.
    virtual void OnConnected(IPCClientChannel* channel) = 0;
    // A message that is no response arrived.
    virtual void OnMessage(IPCClientChannel* channel, std::shared_ptr<IPCMessage> message) = 0;
    // 0: the connection failed or closed; 1: the TCP connect time-out
    // expired (the channel disconnects itself).
    virtual void OnDisconnected(IPCClientChannel* channel, int reason) = 0;
  };

  IPCClientChannel();
  IPCClientChannel(const IPCClientChannel& other);
  IPCClientChannel& operator=(const IPCClientChannel& other);
  virtual ~IPCClientChannel();

  // 24 hexadecimal characters; empty on a connecting end until the
  // handshake has delivered it.
  virtual const std::string& GetToken() = 0;
  virtual const std::string& GetName() = 0;
  virtual void SetDelegate(Delegate* delegate) = 0;
  // TCP only; 0 means none. Set before Connect.
  virtual void SetConnectTimeout(uint64_t milliseconds) = 0;
  virtual void Connect() = 0;
  // Removes the delegate at once, then closes the connection.
  virtual void Disconnect() = 0;
  // Queues `message`; false (and the message dropped) before the handshake
  // is done. A callback asks for the response with the same sequence: it
  // runs once on `callback_looper` (the main looper when null) with the
  // response, or with null after 10 s.
  virtual bool Send(std::shared_ptr<IPCMessage> message,
                    std::function<void(std::shared_ptr<IPCMessage>)> callback,
                    std::shared_ptr<base::threading::Looper> callback_looper) = 0;
};

// The listening side. Hands every accepted connection, already started and
// without a delegate, to its delegate on the callback looper, under a
// recursive lock that StopListen also takes. Any thread.
class XQT_EXPORT IPCServerChannel {
 public:
  class XQT_EXPORT Delegate {
   public:
    Delegate();
    Delegate(const Delegate& other);
    Delegate& operator=(const Delegate& other);
    virtual ~Delegate();

    // Set a delegate on the channel and keep it, or drop it to close it.
    virtual void OnNewConnection(std::shared_ptr<IPCClientChannel> channel) = 0;
    // 0 once listening; the event loop's negative error code when listening
    // failed or the listener failed later.
    virtual void OnListenResult(int code) = 0;
  };

  IPCServerChannel();
  IPCServerChannel(const IPCServerChannel& other);
  IPCServerChannel& operator=(const IPCServerChannel& other);
  virtual ~IPCServerChannel();

  virtual void StartListen() = 0;
  // Removes the delegate for good, then closes the listener.
  virtual void StopListen() = 0;
  virtual const std::string& GetName() = 0;
};

// A channel by the request's connection type (0 pipe, 1 TCP), not yet
// started: set a delegate, then Connect. Null, logged, for another type. A
// null request is one with every default; a null io looper is the calling
// thread's (without one the channel's Connect reports OnDisconnected at
// once); a null callback looper is the io looper.
XQT_EXPORT std::shared_ptr<IPCClientChannel> CreateIPCClientChannel(
    std::unique_ptr<IPCClientChannel::Request> request,
    std::shared_ptr<base::threading::Looper> io_looper,
    std::shared_ptr<base::threading::Looper> callback_looper);

// A server by the request's connection type, not yet listening. A TCP
// server binds the request's host, or 127.0.0.1 when it names none; a
// pipe server binds the channel name's socket. Arguments are treated as
// CreateIPCClientChannel treats them; a null delegate hears nothing and
// every connection it accepts is closed.
XQT_EXPORT std::shared_ptr<IPCServerChannel> CreateIPCServerChannel(
    std::unique_ptr<IPCClientChannel::Request> request,
    std::shared_ptr<base::threading::Looper> io_looper,
    IPCServerChannel::Delegate* delegate,
    std::shared_ptr<base::threading::Looper> callback_looper);

}  // namespace base::processing

#endif  // XQT_PROCESSING_IPC_CHANNEL_H_
