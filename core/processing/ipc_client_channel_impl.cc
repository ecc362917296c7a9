/*
 * Runs one end of a named-pipe connection: it connects, checks which user the peer runs as and
 * carries out a challenge handshake. The client opens, the server sends its token, the client
 * returns it enciphered and the server confirms. HandshakeStep picks the next move from is_server_
 * and state_; a step whose message is not whole leaves the state alone, so a later call tries it
 * again. Both ends finish by setting kHandshakeDone and calling HandleConnected.
 */
#include "core/processing/ipc_client_channel_impl.h"

#include <utility>

#include "core/processing/ipc_message_impl.h"
#include "core/processing/ipc_pipe_path.h"
#include "core/processing/ipc_secret.h"
#include "core/threading/uv_request.h"
#include "platform/local_socket.h"
#include "xqt/log/logging.h"
#include "xqt/utils/crypto.h"

namespace base::processing {
namespace {

using ConnectRequest =
    base::threading::UvRequest<uv_connect_t, std::shared_ptr<IPCBaseConnectionImpl>>;

}  // namespace

IPCClientChannelImpl::IPCClientChannelImpl(std::unique_ptr<IPCClientChannel::Request> request,
                                           std::shared_ptr<base::threading::Looper> io_looper,
                                           IPCClientChannel* channel,
                                           std::shared_ptr<base::threading::Looper> callback_looper)
    : IPCBaseConnectionImpl(std::move(request),
                            std::move(io_looper),
                            channel,
                            std::move(callback_looper)) {
  // Only the accepting end draws a token, which serves as its challenge; the connecting end takes
  // its token_ from the server's message in StartClientAuth.
  if (is_server_)
    token_ = util::crypto::RandomBytes(12);
}

IPCClientChannelImpl::~IPCClientChannelImpl() = default;

// A return of 0 means only that the connect was submitted; its outcome arrives later in OnConnect.
// A negative code means that it never got that far.
int IPCClientChannelImpl::DoConnectToServer() {
  std::string path;
  int status = IPCPipePath(request_->name, &path);
  if (status != 0)
    return status;
  PipeHandle* record = PipeHandle::Open(
      loop(), [](uv_loop_t* loop, uv_pipe_t* pipe) { return uv_pipe_init(loop, pipe, 0); },
      shared_from_this(), &OnStreamClosed<PipeHandle>, &status);
  if (!record)
    return status;
  SetStream(record, record->stream());
  // The request holds a strong reference to the connection, which OnConnect needs to reach it.
  ConnectRequest connect(shared_from_this());
  return connect.Submit([&](uv_connect_t* request) {
    // uv_pipe_connect returns nothing and reports its errors through OnConnect, so there is no
    // code to pass on but 0.
    uv_pipe_connect(request, record->get(), path.c_str(), &OnConnect);
    return 0;
  });
}

void IPCClientChannelImpl::OnConnect(uv_connect_t* request, int status) {
  // Adopted before the status is looked at, so that a cancelled connect is taken back as well.
  ConnectRequest connect = ConnectRequest::Adopt(request);
  if (status == UV_ECANCELED)
    return;  // closed meanwhile
  connect.held()->OnConnectDone(status);
}

// Returns 0 only when the peer's user is known and is the expected one. A user that can't be
// determined is refused just as a wrong one is.
int IPCClientChannelImpl::CheckPeer() {
  uv_os_fd_t fd = -1;
  // The descriptor is only borrowed: the libuv handle still owns it, so it must not be closed
  // here.
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(stream()), &fd) != 0)
    return UV_EBADF;
  uint32_t uid = 0;
  if (!xqt::platform::LocalSocketPeerUser(fd, &uid)) {
    XQT_LOG(3) << "[" << token_ << "] ipc peer's user is unknown";
    return UV_EACCES;
  }
  if (uid != IPCExpectedPeerUser()) {
    XQT_LOG(3) << "[" << token_ << "] ipc peer runs as user " << uid << ", not as "
               << IPCExpectedPeerUser();
    return UV_EACCES;
  }
  return 0;
}

std::shared_ptr<IPCMessage> IPCClientChannelImpl::Deframe(std::string& buffer,
                                                          uint32_t cap,
                                                          IPCFrameStatus* status) {
  return IPCMessageImpl::Decode(buffer, cap, status);
}

// Puts the version and then the cipher byte in front, the order in which the other end reads them.
// A caller adds its string afterwards.
std::shared_ptr<IPCMessage> IPCClientChannelImpl::NewHandshakeMessage(uint8_t cipher) const {
  IPCMessage::Request request;
  auto message = CreateIPCMessage(request);
  message->WriteByte(1);
  message->WriteByte(cipher);
  return message;
}

// The server goes from none to started to done and skips kHandshakeAnswered, which only the client
// uses. Once the state is kHandshakeDone, a call does nothing.
void IPCClientChannelImpl::HandshakeStep() {
  State current = state_.CurrentState();
  if (is_server_) {
    if (current == kHandshakeNone)
      ReplyClientNegotiation();
    else if (current == kHandshakeStarted)
      ReplyAuthResultVer1();
    return;
  }
  if (current == kHandshakeNone)
    StartClientNegotiation();
  else if (current == kHandshakeStarted)
    StartClientAuth();
  else if (current == kHandshakeAnswered)
    HandleAuthResult();
}

void IPCClientChannelImpl::StartClientNegotiation() {
  // A trial run: the output is dropped and only success counts, so a client that can't encipher
  // gives up before it sends anything.
  std::string unused;
  if (!IPCHandshakeCipher(std::string(), &unused)) {
    HandleError(UV_EOF);
    return;
  }
  SendHandshakeMessage(NewHandshakeMessage(1));
  state_.SetState(kHandshakeStarted);
}

void IPCClientChannelImpl::StartClientAuth() {
  auto challenge = ReadMessage();
  if (!challenge)
    return;
  uint8_t version = challenge->ReadByte();
  if (version != 1) {
    XQT_LOG(3) << "un support ver:" << static_cast<int>(version);
    HandleError(UV_EOF);
    return;
  }
  uint8_t cipher = challenge->ReadByte();
  // Only the lowest bit is tested: 3 passes, as 3 & 1 is 1, while 2 is refused, as 2 & 1 is 0.
  if ((cipher & 1) == 0) {
    XQT_LOG(3) << "un support enc type:" << static_cast<int>(cipher);
    HandleError(UV_EOF);
    return;
  }
  token_ = challenge->ReadString();
  std::string enciphered;
  if (!IPCHandshakeCipher(token_, &enciphered)) {
    HandleError(UV_EOF);
    return;
  }
  auto answer = NewHandshakeMessage(1);
  answer->WriteString(enciphered);
  SendHandshakeMessage(answer);
  state_.SetState(kHandshakeAnswered);
}

// ReplyAuthResultVer1 sends this message only after the token matched; on a mismatch it calls
// HandleError instead.
void IPCClientChannelImpl::HandleAuthResult() {
  if (!ReadMessage())
    return;
  state_.SetState(kHandshakeDone);
  HandleConnected();
}

void IPCClientChannelImpl::ReplyClientNegotiation() {
  auto opening = ReadMessage();
  if (!opening)
    return;  // not whole yet: awaited
  uint8_t version = opening->ReadByte();
  if (version != 1) {
    XQT_LOG(4) << "not support handshake ver:" << static_cast<int>(version);
    HandleError(UV_EOF);
    return;
  }
  uint8_t cipher = opening->ReadByte();
  if ((cipher & 1) == 0) {
    XQT_LOG(4) << "not support handshake enc type:" << static_cast<int>(cipher);
    HandleError(UV_EOF);
    return;
  }
  std::string unused;
  if (!IPCHandshakeCipher(std::string(), &unused)) {
    HandleError(UV_EOF);
    return;
  }
  // Offers the one accepted bit back, so an opening with cipher 3 is answered with 1.
  auto challenge = NewHandshakeMessage(cipher & 1);
  challenge->WriteString(token_);
  SendHandshakeMessage(challenge);
  state_.SetState(kHandshakeStarted);
}

void IPCClientChannelImpl::ReplyAuthResultVer1() {
  auto answer = ReadMessage();
  if (!answer)
    return;
  uint8_t version = answer->ReadByte();
  uint8_t cipher = answer->ReadByte();
  // Rejected as the opening step rejects: a faulty answer ends the
  // connection rather than leaving it waiting.
  if (version != 1 || (cipher & 1) == 0) {
    XQT_LOG(4) << "not support handshake ver:" << static_cast<int>(version)
               << " enc type:" << static_cast<int>(cipher);
    HandleError(UV_EOF);
    return;
  }
  std::string deciphered;
  // Counter mode uses the same operation in both directions, so the call that enciphered the token
  // on the client recovers it here.
  if (!IPCHandshakeCipher(answer->ReadString(), &deciphered)) {
    HandleError(UV_EOF);
    return;
  }
  if (deciphered != token_) {
    XQT_LOG(3) << "enc error:" << IPCHexForLog(deciphered);
    HandleError(UV_EOF);
    return;
  }
  SendHandshakeMessage(NewHandshakeMessage(cipher & 1));
  // Set before HandleConnected, so that whoever is told of the connection already finds the
  // handshake done.
  state_.SetState(kHandshakeDone);
  HandleConnected();
}

// Negative codes are libuv's and have a text; for others the word nullptr is logged.
void IPCClientChannelImpl::LogError(int code) {
  // The peer closing the pipe is how a pipe ends: not worth a line.
  if (code != UV_EOF)
    XQT_LOG(3) << token_ << "Socket error:" << (code < 0 ? uv_strerror(code) : "nullptr");
}

}  // namespace base::processing
