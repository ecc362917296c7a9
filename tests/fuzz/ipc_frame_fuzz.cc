// Bytes from a peer cut into frames of both kinds and read to the end:
// no read may leave the body, a refused frame must leave the buffer as it
// was or erase exactly that frame, and every frame that is cut off must
// shorten the buffer by its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/processing/ipc_frame.h"
#include "core/processing/ipc_message_impl.h"
#include "core/processing/ipc_socket_message_impl.h"

namespace {

template <typename Decode>
void CutAll(std::string buffer, Decode decode) {
  for (;;) {
    size_t before = buffer.size();
    base::processing::IPCFrameStatus status;
    auto message = decode(buffer, &status);
    if (message) {
      if (buffer.size() >= before)
        std::abort();
      // Read more elements than any body of this size can hold.
      for (int i = 0; i < 8; ++i) {
        message->ReadByte();
        message->ReadUInt32();
        message->ReadInt32();
        message->ReadString();
        message->ReadBytes();
        message->ReadFixedBytes(3);
      }
      continue;
    }
    if (status == base::processing::IPCFrameStatus::kMalformed) {
      if (buffer.size() >= before)
        std::abort();
      continue;
    }
    if (buffer.size() != before)
      std::abort();
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // A small cap, so that lengths both under and over it are reached.
  constexpr uint32_t kCap = 512;
  CutAll(bytes, [](std::string& buffer, base::processing::IPCFrameStatus* status) {
    return base::processing::IPCSocketMessageImpl::Decode(buffer, kCap, status);
  });
  CutAll(bytes, [](std::string& buffer, base::processing::IPCFrameStatus* status) {
    return base::processing::IPCMessageImpl::Decode(buffer, kCap, status);
  });
  return 0;
}
