// The DataStream message of the named-pipe channels.
#ifndef XQT_CORE_PROCESSING_IPC_MESSAGE_IMPL_H_
#define XQT_CORE_PROCESSING_IPC_MESSAGE_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/processing/ipc_frame.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/processing/ipc_message.h"
#include "xqt/utils/data_stream.h"

namespace base::processing {

// Writes append to the stream, reads consume it from its read position
// (a short read is logged by the stream and yields an empty value);
// Encode sends the whole stream at any time. The vector, Int32 and
// payload forms have no DataStream meaning here and stay empty. Made only
// through std::make_shared.
class IPCMessageImpl : public IPCMessage,
                       public base::support_weak_shared_from_this<IPCMessageImpl> {
 public:
  explicit IPCMessageImpl(const IPCMessage::Request& request);
  IPCMessageImpl(const IPCFrameHeader& header, const void* body, size_t length);
  ~IPCMessageImpl() override;

  // As IPCSocketMessageImpl::Decode; every body is well-formed here, since
  // the stream bounds its own reads.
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
  const std::vector<uint8_t>& GetPayload() override { return empty_; }

 private:
  IPCFrameHeader header_;
  const std::shared_ptr<util::datastream::DataStream> stream_;
  const std::vector<uint8_t> empty_;
};

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_MESSAGE_IMPL_H_
