/*
 * Keeps a message body as a FlexBuffers root vector with one element per written value. A message
 * being written has builder_ set and body_ empty; the first Encode moves the finished bytes into
 * body_ and drops the builder, with no way back. A received message starts without a builder.
 * Writes pass through Writable and reads through ReadNext, which check this state, and the cursor
 * only moves forward, so values must be read in the order they were written.
 */
#include "core/processing/ipc_socket_message_impl.h"

#include <flatbuffers/flexbuffers.h>

#include <utility>

#include "xqt/log/logging.h"

namespace base::processing {
namespace {

// Counts apart from g_stream_sequence, so a socket message and a stream message can carry the same
// number.
std::atomic<uint32_t> g_socket_sequence{1};

}  // namespace

// `builder` must stay declared before `start`, whose initializer calls it. `start` marks where the
// root vector opens and is needed again to close it. The 256 is the initial buffer size, which
// grows as needed.
struct IPCSocketMessageImpl::BodyBuilder {
  BodyBuilder()
      : builder(256, flexbuffers::BUILDER_FLAG_SHARE_KEYS), start(builder.StartVector()) {}

  flexbuffers::Builder builder;
  size_t start;
};

IPCSocketMessageImpl::IPCSocketMessageImpl(uint32_t type, uint32_t sequence, bool response)
    : builder_(std::make_unique<BodyBuilder>()) {
  // Zero asks for a number: the first such message gets 1, the next 2. Other values are used as
  // given.
  header_.sequence = sequence != 0 ? sequence : g_socket_sequence.fetch_add(1);
  header_.type = type;
  header_.flags = response ? kIPCFlagResponse : kIPCFlagRequest;
}

// builder_ stays null, which is how Writable refuses writes to a received message.
IPCSocketMessageImpl::IPCSocketMessageImpl(const IPCFrameHeader& header, std::vector<uint8_t> body)
    : header_(header), body_(std::move(body)) {}

IPCSocketMessageImpl::~IPCSocketMessageImpl() = default;

std::shared_ptr<IPCMessage> IPCSocketMessageImpl::Decode(std::string& buffer,
                                                         uint32_t max_body_len,
                                                         IPCFrameStatus* status) {
  IPCFrameHeader header;
  IPCFrameStatus found = PeekIPCFrame(buffer, max_body_len, &header);
  if (found == IPCFrameStatus::kFrame) {
    const auto* begin = reinterpret_cast<const uint8_t*>(buffer.data()) + kIPCHeaderSize;
    std::vector<uint8_t> body(begin, begin + header.body_len);
    // Erased before the verifier runs, so a malformed body is not met again on the next call. The
    // copy above has to come first, since `begin` points into `buffer`.
    buffer.erase(0, kIPCHeaderSize + header.body_len);
    // An empty body is a message with nothing to read; any other must be
    // a well-formed FlexBuffers buffer before a reader touches it.
    if (!body.empty() && !flexbuffers::VerifyBuffer(body.data(), body.size())) {
      XQT_LOG(3) << "ipc frame body is no valid flexbuffer, seq:" << header.sequence
                 << " len:" << header.body_len;
      found = IPCFrameStatus::kMalformed;
    } else {
      if (status)
        *status = found;
      return std::make_shared<IPCSocketMessageImpl>(header, std::move(body));
    }
  }
  if (status)
    *status = found;
  return nullptr;
}

IPCSocketMessageImpl::BodyBuilder* IPCSocketMessageImpl::Writable() {
  if (!builder_) {
    XQT_LOG(1) << "write to a message that is encoded or received is ignored";
    return nullptr;
  }
  return builder_.get();
}

void IPCSocketMessageImpl::WriteBytes(const std::vector<uint8_t>& bytes) {
  if (auto* body = Writable())
    body->builder.Blob(bytes.data(), bytes.size());
}

void IPCSocketMessageImpl::WriteBytes(const void* data, uint32_t length) {
  if (auto* body = Writable())
    body->builder.Blob(data, length);
}

void IPCSocketMessageImpl::WriteByte(uint8_t value) {
  if (auto* body = Writable())
    body->builder.UInt(value);
}

void IPCSocketMessageImpl::WriteUInt32(uint32_t value) {
  if (auto* body = Writable())
    body->builder.UInt(value);
}

// The length is passed on, so zero bytes inside the text are stored too. ReadString stops at the
// first of them, while ReadBytes returns the whole string.
void IPCSocketMessageImpl::WriteString(const std::string& text) {
  if (auto* body = Writable())
    body->builder.String(text.data(), text.size());
}

void IPCSocketMessageImpl::WriteInt32(int32_t value) {
  if (auto* body = Writable())
    body->builder.Int(value);
}

template <typename Read>
bool IPCSocketMessageImpl::ReadNext(Read&& read) {
  // Also true of a message still being written: its values become readable only after Encode.
  if (body_.empty()) {
    XQT_LOG(1) << "you should decode payload first!";
    return false;
  }
  // A root that is not a vector gives an empty one here, so the bounds check below refuses the
  // read.
  auto root = flexbuffers::GetRoot(body_.data(), body_.size()).AsVector();
  int32_t index = cursor_.load();
  // Tested before the cursor moves. With three elements, indexes 0 to 2 are read; a fourth read
  // finds 3, fails and leaves the cursor there.
  if (index < 0 || static_cast<size_t>(index) >= root.size()) {
    XQT_LOG(1) << "index " << index << " out of bounds!";
    return false;
  }
  index = cursor_.fetch_add(1);
  read(root[static_cast<size_t>(index)]);
  return true;
}

// An element of another type yields an empty result but is still used up, so the next read takes
// the one after it.
std::vector<uint8_t> IPCSocketMessageImpl::ReadBytes() {
  std::vector<uint8_t> bytes;
  ReadNext([&](flexbuffers::Reference element) {
    if (element.IsBlob() || element.IsString()) {
      auto blob = element.AsBlob();
      bytes.assign(blob.data(), blob.data() + blob.size());
    }
  });
  return bytes;
}

std::string IPCSocketMessageImpl::ReadFixedBytes(uint32_t /*length*/) {
  return std::string();
}

uint8_t IPCSocketMessageImpl::ReadByte() {
  uint8_t value = 0;
  // Bytes and 32-bit values are stored as the same kind of element. The cast keeps the low 8 bits:
  // 300 read as a byte gives 44.
  ReadNext(
      [&](flexbuffers::Reference element) { value = static_cast<uint8_t>(element.AsUInt64()); });
  return value;
}

uint32_t IPCSocketMessageImpl::ReadUInt32() {
  uint32_t value = 0;
  ReadNext(
      [&](flexbuffers::Reference element) { value = static_cast<uint32_t>(element.AsUInt64()); });
  return value;
}

int32_t IPCSocketMessageImpl::ReadInt32() {
  int32_t value = 0;
  ReadNext(
      [&](flexbuffers::Reference element) { value = static_cast<int32_t>(element.AsInt64()); });
  return value;
}

std::string IPCSocketMessageImpl::ReadString() {
  std::string text;
  ReadNext([&](flexbuffers::Reference element) {
    // A blob gives empty text here, although the cursor has passed it.
    if (element.IsString())
      text = element.AsString().c_str();  // up to the first zero byte
  });
  return text;
}

std::unique_ptr<std::vector<uint8_t>> IPCSocketMessageImpl::Encode() {
  // Reached by a message received with an empty body. Callers must be ready for null.
  if (!builder_ && body_.empty()) {
    XQT_LOG(1) << "you should init payload first!";
    return nullptr;
  }
  // Runs on the first call only; later calls frame the same body_ again. A message without writes
  // still closes an empty vector, whose encoding is not empty, so it passes the check above next
  // time.
  if (body_.empty()) {
    // Neither typed nor fixed, so that one vector can mix integers, strings and blobs.
    builder_->builder.EndVector(builder_->start, false, false);
    builder_->builder.Finish();
    // Copied before the reset, because GetBuffer returns a reference into the builder. Finish must
    // have run before it.
    body_ = builder_->builder.GetBuffer();
    builder_.reset();
  }
  header_.body_len = static_cast<uint32_t>(body_.size());
  auto frame = std::make_unique<std::vector<uint8_t>>();
  frame->reserve(kIPCHeaderSize + body_.size());
  AppendIPCFrameHeader(header_, frame.get());
  frame->insert(frame->end(), body_.begin(), body_.end());
  return frame;
}

}  // namespace base::processing
