// A byte buffer with a read position, for small binary records.
#ifndef XQT_UTILS_DATA_STREAM_H_
#define XQT_UTILS_DATA_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"

namespace util::datastream {

// Values are appended and read back in the same order: integers of 1, 2 or
// 4 bytes in little-endian order, strings behind a 4-byte little-endian
// length, raw bytes without any length. The layout is a file and wire
// format and carries no tags. A short read logs a fault, yields 0 or the
// empty text and leaves the read position where it was. Writes never move
// the read position; reads never remove bytes.
//
// A stream is used by one thread at a time.
class XQT_EXPORT DataStream {
 public:
  virtual ~DataStream();

  virtual void WriteBytes(const void* data, size_t len) = 0;
  virtual void WriteUint8(uint8_t value) = 0;
  virtual void WriteUint16(uint16_t value) = 0;
  virtual void WriteInt32(int32_t value) = 0;
  virtual void WriteUint32(uint32_t value) = 0;
  // Texts of 4 GiB or more do not fit the length field: they are refused
  // with a fault logged and nothing written.
  virtual void WriteString(const std::string& text) = 0;

  // len 0 gives the empty text without a log line.
  virtual std::string ReadBytes(size_t len) = 0;
  virtual uint8_t ReadUint8() = 0;
  virtual uint16_t ReadUint16() = 0;
  virtual int32_t ReadInt32() = 0;
  virtual uint32_t ReadUint32() = 0;
  // The length, then that many bytes; when they fall short the result is
  // empty and the position stays just after the length.
  virtual std::string ReadString() = 0;

  // A copy of every byte from the first, whatever the read position.
  virtual std::unique_ptr<std::vector<uint8_t>> GetBuffer() = 0;
  // Replaces the content by a copy of len bytes and rewinds; true.
  virtual bool Reset(const void* data, size_t len) = 0;
};

XQT_EXPORT std::shared_ptr<DataStream> CreateDataStream();

}  // namespace util::datastream

#endif  // XQT_UTILS_DATA_STREAM_H_
