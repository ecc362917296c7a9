#ifndef XQT_COMMON_UTILS_DATA_STREAM_IMPL_H_
#define XQT_COMMON_UTILS_DATA_STREAM_IMPL_H_

#include <string>

#include "xqt/utils/data_stream.h"

namespace util::datastream {

class DataStreamImpl : public DataStream {
 public:
  DataStreamImpl() = default;
  ~DataStreamImpl() override;

  void WriteBytes(const void* data, size_t len) override;
  void WriteUint8(uint8_t value) override;
  void WriteUint16(uint16_t value) override;
  void WriteInt32(int32_t value) override;
  void WriteUint32(uint32_t value) override;
  void WriteString(const std::string& text) override;

  std::string ReadBytes(size_t len) override;
  uint8_t ReadUint8() override;
  uint16_t ReadUint16() override;
  int32_t ReadInt32() override;
  uint32_t ReadUint32() override;
  std::string ReadString() override;

  std::unique_ptr<std::vector<uint8_t>> GetBuffer() override;
  bool Reset(const void* data, size_t len) override;

  // WriteString of len bytes at data; exposed so the length limit can be
  // shown without a 4 GiB text.
  void WriteStringBytes(const char* data, size_t len);

 private:
  // The next `width` bytes as a little-endian number; false, nothing moved,
  // when fewer remain.
  bool ReadLittleEndian(size_t width, uint32_t& value);

  std::string buffer_;
  size_t position_ = 0;
};

}  // namespace util::datastream

#endif  // XQT_COMMON_UTILS_DATA_STREAM_IMPL_H_
