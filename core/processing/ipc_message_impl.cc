/*
 * Keeps a message as a frame header plus a data stream that writes append to and reads consume.
 * Encode puts the header in front of the stream's bytes; Decode cuts one frame off a receive
 * buffer and loads its body into a new message. The body length in the header follows the stream
 * only when Encode runs.
 */
#include "core/processing/ipc_message_impl.h"

#include <atomic>

namespace base::processing {
namespace {

// Starts at 1 because a request's sequence of 0 means that none was chosen.
std::atomic<uint32_t> g_stream_sequence{1};

}  // namespace

IPCMessageImpl::IPCMessageImpl(const IPCMessage::Request& request)
    : stream_(util::datastream::CreateDataStream()) {
  // fetch_add returns the value before the increment: the first request without a sequence gets 1,
  // the next 2. A nonzero sequence is kept and does not move the counter.
  header_.sequence = request.sequence != 0 ? request.sequence : g_stream_sequence.fetch_add(1);
  header_.type = request.type;
  header_.flags = request.response ? kIPCFlagResponse : kIPCFlagRequest;
}

IPCMessageImpl::IPCMessageImpl(const IPCFrameHeader& header, const void* body, size_t length)
    : header_(header), stream_(util::datastream::CreateDataStream()) {
  stream_->Reset(body, length);
}

IPCMessageImpl::~IPCMessageImpl() = default;

std::shared_ptr<IPCMessage> IPCMessageImpl::Decode(std::string& buffer,
                                                   uint32_t max_body_len,
                                                   IPCFrameStatus* status) {
  IPCFrameHeader header;
  IPCFrameStatus found = PeekIPCFrame(buffer, max_body_len, &header);
  if (status)
    *status = found;
  // Nothing is erased here without a whole frame, so a caller can append more bytes and call
  // again.
  if (found != IPCFrameStatus::kFrame)
    return nullptr;
  // Built before the erase below, since the body pointer leads into `buffer` and the erase moves
  // later bytes to the front.
  auto message =
      std::make_shared<IPCMessageImpl>(header, buffer.data() + kIPCHeaderSize, header.body_len);
  buffer.erase(0, kIPCHeaderSize + header.body_len);
  return message;
}

void IPCMessageImpl::WriteBytes(const std::vector<uint8_t>& /*bytes*/) {}

void IPCMessageImpl::WriteBytes(const void* data, uint32_t length) {
  stream_->WriteBytes(data, length);
}

void IPCMessageImpl::WriteByte(uint8_t value) {
  stream_->WriteUint8(value);
}

void IPCMessageImpl::WriteUInt32(uint32_t value) {
  stream_->WriteUint32(value);
}

void IPCMessageImpl::WriteString(const std::string& text) {
  stream_->WriteString(text);
}

void IPCMessageImpl::WriteInt32(int32_t /*value*/) {}

std::vector<uint8_t> IPCMessageImpl::ReadBytes() {
  return {};
}

std::string IPCMessageImpl::ReadFixedBytes(uint32_t length) {
  return stream_->ReadBytes(length);
}

uint8_t IPCMessageImpl::ReadByte() {
  return stream_->ReadUint8();
}

uint32_t IPCMessageImpl::ReadUInt32() {
  return stream_->ReadUint32();
}

std::string IPCMessageImpl::ReadString() {
  return stream_->ReadString();
}

int32_t IPCMessageImpl::ReadInt32() {
  return 0;
}

std::unique_ptr<std::vector<uint8_t>> IPCMessageImpl::Encode() {
  auto body = stream_->GetBuffer();
  // Measured afresh on each call, so encoding again after more writes gives a longer frame with a
  // matching length.
  header_.body_len = static_cast<uint32_t>(body->size());
  auto frame = std::make_unique<std::vector<uint8_t>>();
  frame->reserve(kIPCHeaderSize + body->size());
  AppendIPCFrameHeader(header_, frame.get());
  frame->insert(frame->end(), body->begin(), body->end());
  return frame;
}

}  // namespace base::processing
