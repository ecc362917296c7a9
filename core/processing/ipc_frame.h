// The 16-byte header of an inter-process frame and the bounds on its body.
#ifndef XQT_CORE_PROCESSING_IPC_FRAME_H_
#define XQT_CORE_PROCESSING_IPC_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace base::processing {

constexpr size_t kIPCHeaderSize = 16;
constexpr uint32_t kIPCFlagRequest = 1;
constexpr uint32_t kIPCFlagResponse = 2;
// Bodies above this are worth a warning, whatever the cap.
constexpr uint32_t kIPCLargeBodyLength = 1000000;
// The cap on a body once the handshake is done: generous, yet a hostile
// length cannot make the receive buffer grow without end.
constexpr uint32_t kIPCMaxBodyLength = 64u * 1024 * 1024;
// The cap before the handshake is done: handshake messages are tiny.
constexpr uint32_t kIPCHandshakeMaxBodyLength = 4096;

struct IPCFrameHeader {
  uint32_t body_len = 0;
  uint32_t sequence = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
};

// What the front of a receive buffer holds.
enum class IPCFrameStatus {
  kFrame,      // a whole frame: header and body
  kNeedMore,   // a part of one; wait for more bytes
  kTooLarge,   // a header announcing more than the cap; the peer is faulty
  kMalformed,  // a whole frame whose body does not parse
};

// Reads the header at the front of `buffer` (when 16 bytes are there) and
// says whether its whole frame is there, bounded by `max_body_len`.
IPCFrameStatus PeekIPCFrame(const std::string& buffer,
                            uint32_t max_body_len,
                            IPCFrameHeader* header);

// Appends the header, little-endian, to `out`.
void AppendIPCFrameHeader(const IPCFrameHeader& header, std::vector<uint8_t>* out);

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_FRAME_H_
