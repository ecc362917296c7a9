// The FlexBuffers message of the TCP channels.
#ifndef XQT_CORE_PROCESSING_IPC_SOCKET_MESSAGE_IMPL_H_
#define XQT_CORE_PROCESSING_IPC_SOCKET_MESSAGE_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/processing/ipc_frame.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/processing/ipc_message.h"

namespace base::processing {

// A message made for writing appends one element per write to an open
// root vector; the first Encode closes the vector and fixes the body, and
// later writes are ignored (logged). A message made from received bytes
// has a body that passed the FlexBuffers verifier, so every read stays
// inside it; reads walk the root vector once, in order. Made only through
// std::make_shared.
class IPCSocketMessageImpl : public IPCMessage,
                             public base::support_weak_shared_from_this<IPCSocketMessageImpl> {
 public:
  // A new message for writing; sequence 0 takes the next counter value.
  IPCSocketMessageImpl(uint32_t type, uint32_t sequence, bool response);
  // A received message: `header` and `body` as they came.
  IPCSocketMessageImpl(const IPCFrameHeader& header, std::vector<uint8_t> body);
  ~IPCSocketMessageImpl() override;

  // Cuts the first whole frame off the front of `buffer`. Null with the
  // buffer untouched while the frame is incomplete; null with `*status`
  // kTooLarge (buffer untouched) for a length above `max_body_len`; null
  // with kMalformed (the frame erased) for a body the verifier refuses.
  static std::shared_ptr<IPCMessage> Decode(std::string& buffer,
                                            uint32_t max_body_len = kIPCMaxBodyLength,
                                            IPCFrameStatus* status = nullptr);

  uint32_t GetType() override { return header_.type; }
  uint32_t GetSequence() override { return header_.sequence; }
  bool IsResponse() override { return (header_.flags & kIPCFlagResponse) != 0; }
  bool IsRequest() override { return (header_.flags & kIPCFlagRequest) != 0; }

  void WriteBytes(const std::vector<uint8_t>& bytes) override;
  void WriteBytes(const void* data, uint32_t length) override;
  void WriteByte(uint8_t value) override;
  void WriteUInt32(uint32_t value) override;
  void WriteString(const std::string& text) override;
  void WriteInt32(int32_t value) override;

  std::vector<uint8_t> ReadBytes() override;
  std::string ReadFixedBytes(uint32_t length) override;
  uint8_t ReadByte() override;
  uint32_t ReadUInt32() override;
  std::string ReadString() override;
  int32_t ReadInt32() override;

  std::unique_ptr<std::vector<uint8_t>> Encode() override;
  const std::vector<uint8_t>& GetPayload() override { return body_; }

 private:
  struct BodyBuilder;
  // The builder while the root vector is open; null otherwise (logged).
  BodyBuilder* Writable();
  // Runs `read` on the element at the cursor and advances; false (logged)
  // when there is none.
  template <typename Read>
  bool ReadNext(Read&& read);

  IPCFrameHeader header_;
  std::unique_ptr<BodyBuilder> builder_;
  std::vector<uint8_t> body_;
  std::atomic<int32_t> cursor_{0};
};

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_SOCKET_MESSAGE_IMPL_H_
