/*
 * Runs both ends of the versioned TCP handshake over an IPCHandshakeConnection. DoClientHandshake
 * and DoServerHandshake each take one step, chosen by the locked state; a step without a whole
 * message returns and leaves the state for the next call. The client proves itself by enciphering
 * the server's token, which the server deciphers and compares with its own. The version 2 handler
 * changes only the opening message, through WriteNegotiation and ReadNegotiation.
 */
#include "core/processing/ipc_handshake.h"

#include <flatbuffers/flexbuffers.h>
#include <uv.h>

#include <vector>

#include "core/processing/ipc_secret.h"
#include "xqt/log/logging.h"
#include "xqt/utils/crypto.h"

namespace base::processing {
namespace {

constexpr uint8_t kCipherAesCtr = 1;

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Element `index` of a FlexBuffers root vector as a string; empty when the
// buffer does not verify, the element is absent or it is no string.
std::string NegotiationString(const std::string& buffer, size_t index) {
  const auto* data = reinterpret_cast<const uint8_t*>(buffer.data());
  // Verified before GetRoot, which follows the types and offsets in the bytes without checking
  // them.
  if (buffer.empty() || !flexbuffers::VerifyBuffer(data, buffer.size()))
    return std::string();
  auto root = flexbuffers::GetRoot(data, buffer.size());
  if (!root.IsVector())
    return std::string();
  auto vector = root.AsVector();
  if (index >= vector.size() || !vector[index].IsString())
    return std::string();
  return vector[index].AsString().str();
}

}  // namespace

std::string IPCHexForLog(const std::string& bytes) {
  return util::crypto::EncodeHex(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<unsigned>(bytes.size()));
}

IPCAbstractHandshakeHandler::~IPCAbstractHandshakeHandler() = default;

// The first step sends without reading, so it must be called once before anything arrives; the
// later two each consume a message from the server.
void IPCAbstractHandshakeHandler::DoClientHandshake(IPCHandshakeConnection* connection) {
  State current = state_.CurrentState();
  XQT_LOG(6) << "do client handshake, current state is " << static_cast<int>(current);
  switch (current) {
    case kHandshakeNone:
      StartClientNegotiation(connection);
      break;
    case kHandshakeStarted:
      ReplyServerNegotiation(connection);
      break;
    case kHandshakeAnswered:
      HandleAuthResult(connection);
      break;
    default:
      break;
  }
}

// The server never reaches kHandshakeAnswered: ReplyAuthResult moves it from kHandshakeStarted
// straight to kHandshakeDone.
void IPCAbstractHandshakeHandler::DoServerHandshake(IPCHandshakeConnection* connection) {
  State current = state_.CurrentState();
  XQT_LOG(6) << "do server handshake, current state is " << static_cast<int>(current);
  switch (current) {
    case kHandshakeNone:
      ReplyClientNegotiation(connection);
      break;
    case kHandshakeStarted:
      ReplyAuthResult(connection);
      break;
    default:
      break;
  }
}

std::shared_ptr<IPCMessage> IPCAbstractHandshakeHandler::NewMessage() const {
  auto message = CreateIPCMessage(0, 0, false);
  message->WriteByte(version_);
  message->WriteByte(kCipherAesCtr);
  return message;
}

// Consumes the two leading bytes that NewMessage wrote, so the caller's next read starts at the
// payload. On null a caller just returns, whether the message is awaited or was refused.
std::shared_ptr<IPCMessage> IPCAbstractHandshakeHandler::TakeChecked(
    IPCHandshakeConnection* connection) {
  auto message = connection->ReadMessage();
  if (!message) {
    // Not whole yet: a handshake message may come in several reads.
    XQT_LOG(6) << "no message";
    return nullptr;
  }
  uint8_t version = message->ReadByte();
  // The match is exact: a version 2 handler refuses a version 1 opening and does not fall back.
  if (version != version_) {
    XQT_LOG(3) << "unsupported ver:" << static_cast<int>(version);
    connection->HandleError(UV_EOF);
    return nullptr;
  }
  uint8_t cipher = message->ReadByte();
  if (cipher != kCipherAesCtr) {
    XQT_LOG(4) << "unsupported handshake enc type:" << static_cast<int>(cipher);
    connection->HandleError(UV_EOF);
    return nullptr;
  }
  return message;
}

bool IPCAbstractHandshakeHandler::HasSecret(IPCHandshakeConnection* connection) {
  std::string unused;
  // A trial encipherment whose output is dropped; only its success matters.
  if (IPCHandshakeCipher(std::string(), &unused))
    return true;
  connection->HandleError(UV_EOF);
  return false;
}

void IPCAbstractHandshakeHandler::StartClientNegotiation(IPCHandshakeConnection* connection) {
  if (!HasSecret(connection))
    return;
  auto message = NewMessage();
  // The version 1 handler adds nothing and returns true, so its opening is just the version and
  // cipher bytes.
  if (!WriteNegotiation(connection, message)) {
    connection->HandleError(UV_EOF);
    return;
  }
  connection->SendHandshakeMessage(message);
  state_.SetState(kHandshakeStarted);
}

void IPCAbstractHandshakeHandler::ReplyClientNegotiation(IPCHandshakeConnection* connection) {
  auto opening = TakeChecked(connection);
  // The order matters: the secret is checked only once a valid opening is there, so an incomplete
  // one just waits.
  if (!opening || !HasSecret(connection))
    return;
  // What is read here affects only the log; the challenge is the same either way.
  ReadNegotiation(opening);
  auto challenge = NewMessage();
  challenge->WriteString(connection->token());
  connection->SendHandshakeMessage(challenge);
  state_.SetState(kHandshakeStarted);
}

void IPCAbstractHandshakeHandler::ReplyServerNegotiation(IPCHandshakeConnection* connection) {
  auto challenge = TakeChecked(connection);
  if (!challenge)
    return;
  std::string token = challenge->ReadString();
  // From here on both ends hold the same token, the one the server sent.
  connection->SetToken(token);
  std::string enciphered;
  if (!IPCHandshakeCipher(token, &enciphered)) {
    connection->HandleError(UV_EOF);
    return;
  }
  auto answer = NewMessage();
  answer->WriteString(enciphered);
  connection->SendHandshakeMessage(answer);
  state_.SetState(kHandshakeAnswered);
}

void IPCAbstractHandshakeHandler::ReplyAuthResult(IPCHandshakeConnection* connection) {
  auto answer = TakeChecked(connection);
  if (!answer)
    return;
  std::string deciphered;
  // The client wrote this field with WriteString, so the comparison below depends on ReadBytes
  // taking the same layout.
  if (!IPCHandshakeCipher(AsText(answer->ReadBytes()), &deciphered)) {
    connection->HandleError(UV_EOF);
    return;
  }
  if (deciphered != connection->token()) {
    XQT_LOG(3) << "enc error:" << IPCHexForLog(deciphered);
    connection->HandleError(UV_EOF);
    return;
  }
  // Sent while the state is still kHandshakeStarted: Send checks the state, so the confirmation
  // goes out ahead of application messages. The state then changes before HandleConnected, so that
  // a send made from there is let through.
  connection->SendHandshakeMessage(NewMessage());
  state_.SetState(kHandshakeDone);
  connection->HandleConnected();
}

// While ReadMessage gives null the state stays kHandshakeAnswered, and the next step comes back
// here.
void IPCAbstractHandshakeHandler::HandleAuthResult(IPCHandshakeConnection* connection) {
  if (!connection->ReadMessage())
    return;
  state_.SetState(kHandshakeDone);
  connection->HandleConnected();
}

void IPCHandshakeHandlerV2::ReadNegotiation(std::shared_ptr<IPCMessage> opening) {
  std::string data;
  // A failure here only skips the log line; the handshake goes on.
  if (!IPCHandshakeCipher(AsText(opening->ReadBytes()), &data))
    return;
  // The second string is the application's and stays out of the log.
  XQT_LOG(7) << "handshake v2 identifier:" << IPCHexForLog(NegotiationString(data, 0));
}

bool IPCHandshakeHandlerV2::WriteNegotiation(IPCHandshakeConnection* connection,
                                             const std::shared_ptr<IPCMessage>& opening) {
  // Version 2 can't open without custom data: null or a zero length returns false, and
  // StartClientNegotiation then ends the connection.
  if (!connection->custom_data() || connection->custom_data_length() == 0) {
    XQT_LOG(1) << "handshake v2 must do negotiation with custom data";
    return false;
  }
  // Copied by length, so zero bytes within the data are kept.
  std::string data(reinterpret_cast<const char*>(connection->custom_data()),
                   connection->custom_data_length());
  std::string enciphered;
  if (!IPCHandshakeCipher(data, &enciphered))
    return false;
  // The length came from a uint16_t, so it is at most 65535, and counter mode does not change it;
  // the cast loses nothing.
  opening->WriteBytes(enciphered.data(), static_cast<uint32_t>(enciphered.size()));
  return true;
}

std::shared_ptr<IPCAbstractHandshakeHandler> CreateIPCHandshakeHandler(uint8_t version) {
  if (version == 1)
    return std::make_shared<IPCHandshakeHandlerV1>();
  if (version == 2)
    return std::make_shared<IPCHandshakeHandlerV2>();
  return nullptr;
}

}  // namespace base::processing
