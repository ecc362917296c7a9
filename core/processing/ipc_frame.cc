/*
 * Reads and writes the frame header, four 32-bit little-endian fields. PeekIPCFrame leaves the
 * buffer untouched, so it can be asked again as more bytes arrive.
 */
#include "core/processing/ipc_frame.h"

#include "xqt/log/logging.h"

namespace base::processing {
namespace {

// The caller makes sure that four bytes follow `at`. Each goes through uint8_t first, or a byte
// from 0x80 up could be sign-extended and spoil the higher bits. Bytes 10 27 00 00 (hex) give
// 0x2710, or 10000.
uint32_t ReadLe32(const std::string& buffer, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(buffer[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(buffer[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(buffer[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(buffer[at + 3])) << 24;
}

void AppendLe32(uint32_t value, std::vector<uint8_t>* out) {
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

IPCFrameStatus PeekIPCFrame(const std::string& buffer,
                            uint32_t max_body_len,
                            IPCFrameHeader* header) {
  if (buffer.size() < kIPCHeaderSize)
    return IPCFrameStatus::kNeedMore;
  header->body_len = ReadLe32(buffer, 0);
  header->sequence = ReadLe32(buffer, 4);
  header->type = ReadLe32(buffer, 8);
  header->flags = ReadLe32(buffer, 12);
  // Tested before completeness, so an oversized length is refused on its header alone. With a
  // body_len of 20 within the limit, 30 buffered bytes are too few and 36 make a frame.
  if (header->body_len > max_body_len) {
    XQT_LOG(3) << "body_len:" << header->body_len << " above the limit " << max_body_len;
    return IPCFrameStatus::kTooLarge;
  }
  if (header->body_len > kIPCLargeBodyLength)
    XQT_LOG(4) << "body_len:" << header->body_len;
  // 64-bit sum: a length near 2^32 must not wrap.
  if (buffer.size() < kIPCHeaderSize + static_cast<uint64_t>(header->body_len))
    return IPCFrameStatus::kNeedMore;
  return IPCFrameStatus::kFrame;
}

// The order must match the offsets 0, 4, 8 and 12 that PeekIPCFrame reads.
void AppendIPCFrameHeader(const IPCFrameHeader& header, std::vector<uint8_t>* out) {
  AppendLe32(header.body_len, out);
  AppendLe32(header.sequence, out);
  AppendLe32(header.type, out);
  AppendLe32(header.flags, out);
}

}  // namespace base::processing
