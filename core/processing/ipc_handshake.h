// The versioned challenge handshake of the TCP channels.
#ifndef XQT_CORE_PROCESSING_IPC_HANDSHAKE_H_
#define XQT_CORE_PROCESSING_IPC_HANDSHAKE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "xqt/base/state_holder.h"
#include "xqt/processing/ipc_message.h"

namespace base::processing {

// The handshake state of one end.
enum State : int {
  kHandshakeNone = 0,      // client: nothing sent; server: nothing received
  kHandshakeStarted = 1,   // client: opening message sent; server: challenge sent
  kHandshakeAnswered = 2,  // client: answer sent
  kHandshakeDone = 3,
};

// What a handshake handler needs of its connection. The connection calls
// the handler on its io looper only, one step at a time.
class IPCHandshakeConnection {
 public:
  virtual ~IPCHandshakeConnection() = default;

  // The next whole frame of the receive buffer, or null: then either more
  // bytes are awaited, or the connection has refused a faulty frame and
  // closed (the handler simply stops).
  virtual std::shared_ptr<IPCMessage> ReadMessage() = 0;
  // Writes at once, without the handshake check.
  virtual void SendHandshakeMessage(std::shared_ptr<IPCMessage> message) = 0;
  virtual void HandleConnected() = 0;
  virtual void HandleError(int code) = 0;
  virtual void SetToken(const std::string& token) = 0;
  virtual const std::string& token() const = 0;
  virtual const uint8_t* custom_data() const = 0;
  virtual uint16_t custom_data_length() const = 0;
};

// A handler per connection, chosen by the handshake version. The accepting
// end sends a random token; the connecting end proves that it holds the
// handshake secret by sending it back enciphered (AES-256-CTR, key and IV
// set by the application). Version 2 opens with enciphered negotiation
// data. Peer proof only: later traffic is not enciphered. A message that
// has not fully arrived is awaited. The state is read from any thread
// (Send checks it), so it lives in a locked holder.
class IPCAbstractHandshakeHandler {
 public:
  explicit IPCAbstractHandshakeHandler(uint8_t version) : version_(version) {}
  virtual ~IPCAbstractHandshakeHandler();

  void DoClientHandshake(IPCHandshakeConnection* connection);
  void DoServerHandshake(IPCHandshakeConnection* connection);

  State state() const { return state_.CurrentState(); }
  uint8_t version() const { return version_; }

 protected:
  // Version 2 reads and logs its negotiation data; version 1 has none.
  virtual void ReadNegotiation(std::shared_ptr<IPCMessage> /*opening*/) {}
  // Version 2 adds its enciphered negotiation data; false when it cannot.
  virtual bool WriteNegotiation(IPCHandshakeConnection* /*connection*/,
                                const std::shared_ptr<IPCMessage>& /*opening*/) {
    return true;
  }

 private:
  std::shared_ptr<IPCMessage> NewMessage() const;
  // False, and the connection ended, when the application set no secret.
  static bool HasSecret(IPCHandshakeConnection* connection);
  // The next message with this version and cipher type 1; null (and the
  // connection ended) when it has other ones, null (waiting) when none.
  std::shared_ptr<IPCMessage> TakeChecked(IPCHandshakeConnection* connection);

  void StartClientNegotiation(IPCHandshakeConnection* connection);
  void ReplyClientNegotiation(IPCHandshakeConnection* connection);
  void ReplyServerNegotiation(IPCHandshakeConnection* connection);
  void ReplyAuthResult(IPCHandshakeConnection* connection);
  void HandleAuthResult(IPCHandshakeConnection* connection);

  const uint8_t version_;
  base::StateHolder<State, std::mutex> state_{kHandshakeNone};
};

class IPCHandshakeHandlerV1 : public IPCAbstractHandshakeHandler {
 public:
  IPCHandshakeHandlerV1() : IPCAbstractHandshakeHandler(1) {}
};

class IPCHandshakeHandlerV2 : public IPCAbstractHandshakeHandler {
 public:
  IPCHandshakeHandlerV2() : IPCAbstractHandshakeHandler(2) {}

 protected:
  void ReadNegotiation(std::shared_ptr<IPCMessage> opening) override;
  bool WriteNegotiation(IPCHandshakeConnection* connection,
                        const std::shared_ptr<IPCMessage>& opening) override;
};

// A handler for version 1 or 2; null for any other.
std::shared_ptr<IPCAbstractHandshakeHandler> CreateIPCHandshakeHandler(uint8_t version);

// Peer bytes as they go into a log line: hexadecimal.
std::string IPCHexForLog(const std::string& bytes);

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_HANDSHAKE_H_
