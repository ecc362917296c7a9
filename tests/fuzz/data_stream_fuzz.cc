// Reads of every kind over random bytes: no read may go past the buffer,
// fail to advance exactly by what it returned, or change the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xqt/utils/data_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte says how many of the following bytes are read commands;
  // the rest is the stream's content.
  size_t ops = std::min<size_t>(data[0], size - 1);
  const uint8_t* commands = data + 1;
  const uint8_t* content = data + 1 + ops;
  size_t content_size = size - 1 - ops;

  auto stream = util::datastream::CreateDataStream();
  stream->Reset(content, content_size);
  size_t position = 0;
  for (size_t i = 0; i < ops; ++i) {
    size_t left = content_size - position;
    uint8_t op = commands[i];
    switch (op % 6) {
      case 0:
      case 1:
      case 2:
      case 3: {
        static const size_t kWidths[] = {1, 2, 4, 4};
        size_t width = kWidths[op % 6];
        uint32_t value = op % 6 == 0   ? stream->ReadUint8()
                         : op % 6 == 1 ? stream->ReadUint16()
                         : op % 6 == 2 ? static_cast<uint32_t>(stream->ReadInt32())
                                       : stream->ReadUint32();
        uint32_t expected = 0;
        if (width <= left) {
          for (size_t b = 0; b < width; ++b)
            expected |= static_cast<uint32_t>(content[position + b]) << (8 * b);
          position += width;
        }
        if (value != expected)
          std::abort();
        break;
      }
      case 4: {
        // Lengths near the top of size_t test the bounds check's wrap.
        size_t len = op & 0x80 ? SIZE_MAX - (op >> 3) : op >> 3;
        std::string bytes = stream->ReadBytes(len);
        if (len <= left) {
          if (bytes.size() != len ||
              bytes.compare(0, len, reinterpret_cast<const char*>(content) + position, len) != 0)
            std::abort();
          position += len;
        } else if (!bytes.empty()) {
          std::abort();
        }
        break;
      }
      case 5: {
        std::string text = stream->ReadString();
        if (left >= 4) {
          uint32_t len = 0;
          for (size_t b = 0; b < 4; ++b)
            len |= static_cast<uint32_t>(content[position + b]) << (8 * b);
          position += 4;
          if (len <= content_size - position) {
            if (text.size() != len)
              std::abort();
            position += len;
          } else if (!text.empty()) {
            std::abort();
          }
        } else if (!text.empty()) {
          std::abort();
        }
        break;
      }
    }
  }
  std::string rest = stream->ReadBytes(content_size - position);
  if (rest.size() != content_size - position)
    std::abort();
  if (*stream->GetBuffer() != std::vector<uint8_t>(content, content + content_size))
    std::abort();
  return 0;
}
