/*
 * Keeps a byte buffer that is written at its end and read from a separate position, so reading
 * removes nothing. Numbers are stored little-endian, and a string is a 32-bit byte count followed
 * by its bytes, so reads must follow the order and widths of the writes. A read that asks for more
 * than remains is logged, leaves the position alone and yields zero or an empty value. Resetting
 * replaces the content and rewinds the position. There is no locking, so threads sharing a stream
 * must coordinate themselves.
 */
#include "common/utils/data_stream_impl.h"

#include <limits>
#include <type_traits>

#include "xqt/log/logging.h"

namespace util::datastream {
namespace {

template <typename T>
void AppendLittleEndian(std::string& buffer, T value) {
  char bytes[sizeof(T)];
  // Shifting the unsigned form fixes the layout whatever the host byte order: -2 as int32_t is
  // stored as FE FF FF FF.
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  buffer.append(bytes, sizeof(T));
}

}  // namespace

DataStream::~DataStream() = default;

std::shared_ptr<DataStream> CreateDataStream() {
  return std::make_shared<DataStreamImpl>();
}

DataStreamImpl::~DataStreamImpl() = default;

void DataStreamImpl::WriteBytes(const void* data, size_t len) {
  // A zero length never touches the pointer, so null is allowed with it.
  if (len)
    buffer_.append(static_cast<const char*>(data), len);
}

void DataStreamImpl::WriteUint8(uint8_t value) {
  buffer_.push_back(static_cast<char>(value));
}

void DataStreamImpl::WriteUint16(uint16_t value) {
  AppendLittleEndian(buffer_, value);
}

void DataStreamImpl::WriteInt32(int32_t value) {
  AppendLittleEndian(buffer_, value);
}

void DataStreamImpl::WriteUint32(uint32_t value) {
  AppendLittleEndian(buffer_, value);
}

void DataStreamImpl::WriteString(const std::string& text) {
  WriteStringBytes(text.data(), text.size());
}

void DataStreamImpl::WriteStringBytes(const char* data, size_t len) {
  // Checked before anything is written, so a refused string leaves no stray length for readers to
  // trip over. "abc" is stored as 03 00 00 00 61 62 63.
  if (len > std::numeric_limits<uint32_t>::max()) {
    XQT_LOG(1) << "string too long:" << len;
    return;
  }
  WriteUint32(static_cast<uint32_t>(len));
  WriteBytes(data, len);
}

bool DataStreamImpl::ReadLittleEndian(size_t width, uint32_t& value) {
  // position_ never exceeds the size, so the subtraction cannot wrap.
  if (width > buffer_.size() - position_) {
    XQT_LOG(1) << "size is not enough:" << buffer_.size() << " pointer:" << position_;
    return false;
  }
  // The first byte is the lowest: 34 12 reads as 0x1234. The output is cleared only after the size
  // check, so a failed read leaves it as it was.
  value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(buffer_[position_ + i])) << (8 * i);
  position_ += width;
  return true;
}

std::string DataStreamImpl::ReadBytes(size_t len) {
  if (len == 0)
    return std::string();
  if (len > buffer_.size() - position_) {
    XQT_LOG(1) << "size is not enough:" << buffer_.size() << " pointer:" << position_
               << " len:" << len;
    return std::string();
  }
  std::string bytes = buffer_.substr(position_, len);
  position_ += len;
  return bytes;
}

// Zero is returned for a failed read as well as for a stored zero; this holds for the other number
// reads too.
uint8_t DataStreamImpl::ReadUint8() {
  uint32_t value = 0;
  return ReadLittleEndian(1, value) ? static_cast<uint8_t>(value) : 0;
}

uint16_t DataStreamImpl::ReadUint16() {
  uint32_t value = 0;
  return ReadLittleEndian(2, value) ? static_cast<uint16_t>(value) : 0;
}

int32_t DataStreamImpl::ReadInt32() {
  uint32_t value = 0;
  return ReadLittleEndian(4, value) ? static_cast<int32_t>(value) : 0;
}

uint32_t DataStreamImpl::ReadUint32() {
  uint32_t value = 0;
  return ReadLittleEndian(4, value) ? value : 0;
}

std::string DataStreamImpl::ReadString() {
  // If the length is read but its bytes are not all there, the result is empty and the position
  // stays just after the length.
  return ReadBytes(ReadUint32());
}

// A copy of the whole buffer, bytes already read included; changing it does not affect the stream.
std::unique_ptr<std::vector<uint8_t>> DataStreamImpl::GetBuffer() {
  return std::make_unique<std::vector<uint8_t>>(buffer_.begin(), buffer_.end());
}

// The old buffer is released before the new bytes are copied, so data must not point into this
// stream's own storage.
bool DataStreamImpl::Reset(const void* data, size_t len) {
  position_ = 0;
  std::string().swap(buffer_);  // gives the memory back
  WriteBytes(data, len);
  return true;
}

}  // namespace util::datastream
