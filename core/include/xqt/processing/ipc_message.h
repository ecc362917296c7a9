// Messages of the inter-process channels and the frame they travel in.
#ifndef XQT_PROCESSING_IPC_MESSAGE_H_
#define XQT_PROCESSING_IPC_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"

namespace base::processing {

// One message of an inter-process channel. On the wire it is a 16-byte
// header of four little-endian 32-bit words (body length, sequence, type,
// flags: 1 request, 2 response) and the body. Channels over TCP carry
// FlexBuffers bodies, where every write appends one element to the root
// vector and every read takes the next one; channels over named pipes
// carry DataStream bodies (raw little-endian integers, length-prefixed
// strings). Both ends of a channel use the same kind.
//
// Reads and writes never throw: misuse and reads past the end are logged
// and answered with empty values. A message has no lock: one thread writes
// it, one thread reads it; messages may be made on any thread.
class XQT_EXPORT IPCMessage {
 public:
  // The parameters of a new DataStream message.
  struct Request {
    Request() = default;
    explicit Request(uint32_t message_type) : type(message_type) {}

    bool response = false;  // true: flags 2 (response); false: flags 1 (request)
    uint32_t type = 0;
    uint32_t sequence = 0;  // 0: the next number of the process-wide counter
  };

  IPCMessage() = default;
  IPCMessage(const IPCMessage&) {}
  IPCMessage& operator=(const IPCMessage&) { return *this; }
  virtual ~IPCMessage();

  virtual uint32_t GetType() = 0;
  virtual uint32_t GetSequence() = 0;
  virtual bool IsResponse() = 0;
  virtual bool IsRequest() = 0;

  virtual void WriteBytes(const std::vector<uint8_t>& bytes) = 0;
  virtual void WriteBytes(const void* data, uint32_t length) = 0;
  virtual void WriteByte(uint8_t value) = 0;
  virtual void WriteUInt32(uint32_t value) = 0;
  virtual void WriteString(const std::string& text) = 0;

  virtual std::vector<uint8_t> ReadBytes() = 0;
  virtual std::string ReadFixedBytes(uint32_t length) = 0;
  virtual uint8_t ReadByte() = 0;
  virtual uint32_t ReadUInt32() = 0;
  virtual std::string ReadString() = 0;

  // The whole frame, header and body; null when there is nothing to send.
  virtual std::unique_ptr<std::vector<uint8_t>> Encode() = 0;
  // The body as received or as fixed by the first Encode (FlexBuffers
  // messages; always empty for DataStream messages).
  virtual const std::vector<uint8_t>& GetPayload() = 0;

  virtual int32_t ReadInt32() = 0;
  virtual void WriteInt32(int32_t value) = 0;
};

// A new FlexBuffers message; sequence 0 takes the next number of the
// FlexBuffers messages' counter.
XQT_EXPORT std::shared_ptr<IPCMessage> CreateIPCMessage(uint32_t type,
                                                        uint32_t sequence,
                                                        bool response);
// The first whole frame of `bytes` as a FlexBuffers message; null when the
// bytes hold no whole, well-formed frame. Bytes behind it are dropped.
XQT_EXPORT std::shared_ptr<IPCMessage> CreateIPCMessage(
    std::unique_ptr<std::vector<uint8_t>> bytes);
// A new DataStream message.
XQT_EXPORT std::shared_ptr<IPCMessage> CreateIPCMessage(const IPCMessage::Request& request);
XQT_EXPORT std::shared_ptr<IPCMessage> CreateIPCMessage(uint32_t type);

}  // namespace base::processing

#endif  // XQT_PROCESSING_IPC_MESSAGE_H_
