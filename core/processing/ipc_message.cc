/*
 * Picks the concrete message behind each factory overload. A type with a sequence, or raw bytes,
 * leads to IPCSocketMessageImpl; a Request or a bare type leads to IPCMessageImpl. The two encode
 * their bodies differently, so the overload has to suit the channel that carries the message.
 */
#include "xqt/processing/ipc_message.h"

#include <string>
#include <utility>

#include "core/processing/ipc_message_impl.h"
#include "core/processing/ipc_socket_message_impl.h"

namespace base::processing {

IPCMessage::~IPCMessage() = default;

std::shared_ptr<IPCMessage> CreateIPCMessage(uint32_t type, uint32_t sequence, bool response) {
  return std::make_shared<IPCSocketMessageImpl>(type, sequence, response);
}

std::shared_ptr<IPCMessage> CreateIPCMessage(std::unique_ptr<std::vector<uint8_t>> bytes) {
  if (!bytes)
    return nullptr;
  // Decode cuts its frame out of a string, hence the copy. Bytes after the first frame are dropped
  // with `buffer`.
  std::string buffer(bytes->begin(), bytes->end());
  bytes.reset();
  return IPCSocketMessageImpl::Decode(buffer);
}

std::shared_ptr<IPCMessage> CreateIPCMessage(const IPCMessage::Request& request) {
  return std::make_shared<IPCMessageImpl>(request);
}

std::shared_ptr<IPCMessage> CreateIPCMessage(uint32_t type) {
  return CreateIPCMessage(IPCMessage::Request(type));
}

}  // namespace base::processing
