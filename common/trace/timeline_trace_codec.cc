/*
 * Turns a session into base64 text and back. EncodeSession writes the fields in a fixed order, and
 * DecodeSession reads them in the same order through BoundedReader, so a change to one needs the
 * other and a new version number. Decoding fills a local result and hands it over only when every
 * byte has been used. Each failure goes through Fail, which leaves the caller's session empty.
 */
#include "common/trace/timeline_trace_codec.h"

#include <cstdint>
#include <map>
#include <utility>

#include "xqt/utils/crypto.h"
#include "xqt/utils/data_stream.h"

namespace base::trace {

// Applied when saving and again when decoding. At four characters for three bytes, 2048 characters
// carry at most 1536 bytes.
const size_t kMaxSavedSessionText = 2048;

namespace {

constexpr uint8_t kFormatVersion = 1;
// The length field of a string.
constexpr size_t kLengthBytes = 4;

// Reads the layout's fields and never past the end: every count is checked
// against the bytes left before anything is made for it.
class BoundedReader {
 public:
  // Keeps a reference, so the string must outlive the reader; a temporary would dangle.
  explicit BoundedReader(const std::string& bytes) : bytes_(bytes) {}

  // Cannot wrap below zero, because each read checks the bytes left before it moves position_.
  size_t left() const { return bytes_.size() - position_; }

  bool Uint8(uint8_t* value) {
    if (left() < 1)
      return false;
    *value = static_cast<uint8_t>(bytes_[position_++]);
    return true;
  }
  bool Uint32(uint32_t* value) {
    if (left() < 4)
      return false;
    uint32_t result = 0;
    // Lowest byte first: 2C 01 00 00 gives 44 + 256 = 300. The inner cast to uint8_t matters where
    // char is signed, as a byte of 0x80 or more would otherwise set all the higher bits.
    for (int i = 0; i < 4; ++i)
      result |= static_cast<uint32_t>(static_cast<uint8_t>(bytes_[position_ + i])) << (8 * i);
    position_ += 4;
    *value = result;
    return true;
  }
  bool Int32(int32_t* value) {
    uint32_t raw = 0;
    if (!Uint32(&raw))
      return false;
    *value = static_cast<int32_t>(raw);
    return true;
  }
  bool String(std::string* value) {
    uint32_t length = 0;
    if (!Uint32(&length))
      return false;
    // Compares with the bytes left instead of adding length to position_, so a huge length cannot
    // overflow the test. Length 5 with 3 bytes left is refused.
    if (length > left())
      return false;
    value->assign(bytes_, position_, length);
    position_ += length;
    return true;
  }
  // A count of items each taking at least `min_item_bytes`: negative counts
  // and counts the bytes left cannot hold are refused.
  bool Count(size_t min_item_bytes, int32_t* count) {
    if (!Int32(count))
      return false;
    // With 12 bytes left and items of at least 8, 12 / 8 = 1, so a count of 1 passes and 2 is
    // refused. The sign is tested first because a negative count would become a huge size_t.
    return *count >= 0 && static_cast<size_t>(*count) <= left() / min_item_bytes;
  }

 private:
  const std::string& bytes_;
  size_t position_ = 0;
};

// Returns false in every case, so a caller can clean up and leave in one statement.
bool Fail(const std::string& why, SavedSession* session, std::string* error) {
  *session = SavedSession();
  *error = why;
  return false;
}

}  // namespace

// The number of nodes is not written: the decoder reads one per node name, so both vectors must
// have the same length.
std::string EncodeSession(const std::string& name,
                          const std::vector<std::string>& node_names,
                          const std::vector<TimelineTrace::TraceSessionNode>& nodes) {
  std::shared_ptr<util::datastream::DataStream> stream = util::datastream::CreateDataStream();
  stream->WriteUint8(kFormatVersion);
  stream->WriteString(name);
  stream->WriteInt32(static_cast<int32_t>(node_names.size()));
  for (const std::string& node_name : node_names)
    stream->WriteString(node_name);
  for (const TimelineTrace::TraceSessionNode& node : nodes) {
    stream->WriteUint8(node.logged ? 1 : 0);
    // A node not logged takes a single zero byte and comes back as a default node, without its
    // name.
    if (!node.logged)
      continue;
    stream->WriteString(node.name);
    stream->WriteInt32(node.state);
    // Keeps the value modulo 2^32: 4294967301 is stored as 5.
    stream->WriteUint32(static_cast<uint32_t>(static_cast<uint64_t>(node.reserved)));
    stream->WriteInt32(static_cast<int32_t>(node.values.size()));
    // The map yields its keys in ascending order, which the decoder insists on.
    for (const auto& [key, value] : node.values) {
      stream->WriteString(key);
      stream->WriteString(value);
    }
  }
  std::unique_ptr<std::vector<uint8_t>> bytes = stream->GetBuffer();
  return util::crypto::Encode64(reinterpret_cast<const char*>(bytes->data()),
                                static_cast<unsigned>(bytes->size()));
}

bool DecodeSession(const std::string& text, SavedSession* session, std::string* error) {
  *session = SavedSession();
  // Tested before decoding, so the text's length bounds the work and memory that follow.
  if (text.size() > kMaxSavedSessionText)
    return Fail("text of " + std::to_string(text.size()) + " characters", session, error);
  std::string bytes = util::crypto::Decode64(text);
  if (bytes.empty())
    return Fail("not base64", session, error);
  BoundedReader reader(bytes);
  uint8_t version = 0;
  if (!reader.Uint8(&version) || version != kFormatVersion)
    return Fail("version " + std::to_string(version), session, error);
  SavedSession result;
  int32_t count = 0;
  if (!reader.String(&result.name) || !reader.Count(kLengthBytes, &count))
    return Fail("name or node count past the end", session, error);
  // Count has limited this to a quarter of the bytes left, since even an empty string takes its
  // four length bytes.
  result.node_names.resize(static_cast<size_t>(count));
  for (std::string& node_name : result.node_names) {
    if (!reader.String(&node_name))
      return Fail("node name past the end", session, error);
  }
  result.nodes.resize(result.node_names.size());
  for (TimelineTrace::TraceSessionNode& node : result.nodes) {
    uint8_t logged = 0;
    if (!reader.Uint8(&logged))
      return Fail("node flag past the end", session, error);
    if (logged == 0)
      continue;
    int32_t state = 0;
    uint32_t reserved = 0;
    int32_t pairs = 0;
    // The reads must stay in layout order, as each one moves the position. A pair takes at least 8
    // bytes, two empty strings, and a flag other than 0 or 1 is refused.
    if (logged != 1 || !reader.String(&node.name) || !reader.Int32(&state) ||
        !reader.Uint32(&reserved) || !reader.Count(2 * kLengthBytes, &pairs))
      return Fail("node past the end", session, error);
    node.logged = true;
    node.state = state;
    node.reserved = static_cast<int64_t>(reserved);
    for (int32_t i = 0; i < pairs; ++i) {
      std::string key;
      std::string value;
      if (!reader.String(&key) || !reader.String(&value))
        return Fail("value past the end", session, error);
      // Saved in key order, each key once: anything else was not written
      // here, and a repeated key would be lost.
      if (!node.values.empty() && !(node.values.rbegin()->first < key))
        return Fail("values out of key order", session, error);
      // Keys arrive in ascending order, so the end is the right hint and no search is needed.
      node.values.emplace_hint(node.values.end(), std::move(key), std::move(value));
    }
  }
  // Leftover bytes mean that the text does not follow this layout, even if all fields could be
  // read.
  if (reader.left() != 0)
    return Fail(std::to_string(reader.left()) + " bytes after the last node", session, error);
  *session = std::move(result);
  return true;
}

}  // namespace base::trace
