/*
 * Holds the data of a request and its response while services pass them along. The request owns an
 * untyped payload through a deleter the caller chose, while the response shares its data with
 * whoever holds a copy of the pointer.
 */
#include "core/datarouter/data_route_packets.h"

#include <atomic>
#include <utility>

namespace base::datarouter {

DataRouter::ReqPacket::~ReqPacket() = default;
DataRouter::RspPacket::~RspPacket() = default;

DataRouteRequestPacketImpl::DataRouteRequestPacketImpl(
    uint64_t id,
    std::string command,
    std::unique_ptr<void, void (*)(void*)> payload)
    : id_(id), command_(std::move(command)), payload_(std::move(payload)) {}

// The destructor of unique_ptr calls the deleter for a non-null pointer, so with a null function
// it has to be emptied here first.
DataRouteRequestPacketImpl::~DataRouteRequestPacketImpl() {
  // A payload given without a deleter is the caller's to free.
  if (payload_ && !payload_.get_deleter())
    payload_.release();
}

const std::string& DataRouteRequestPacketImpl::GetCommand() {
  return command_;
}

// The packet keeps ownership: a payload with a deleter is gone once the packet is.
void* DataRouteRequestPacketImpl::GetPayload() {
  return payload_.get();
}

uint64_t DataRouteRequestPacketImpl::GetId() {
  return id_;
}

uint64_t DataRouteRequestPacketImpl::NextId() {
  static std::atomic<uint64_t> counter{0};
  // fetch_add returns the value before the addition, so the first call gives 0 + 1 = 1. Relaxed
  // order is enough, since the ids need only be unique.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

DataRouteResponsePacketImpl::DataRouteResponsePacketImpl(int code,
                                                         std::string message,
                                                         std::shared_ptr<void> data)
    : code_(code), message_(std::move(message)), data_(std::move(data)) {}

DataRouteResponsePacketImpl::~DataRouteResponsePacketImpl() = default;

std::shared_ptr<void> DataRouteResponsePacketImpl::GetData() {
  return data_;
}

int DataRouteResponsePacketImpl::GetCode() {
  return code_;
}

const std::string& DataRouteResponsePacketImpl::GetMessage() {
  return message_;
}

std::shared_ptr<DataRouter::RspPacket> CreateDataRouteResponsePacket(int code,
                                                                     std::string message,
                                                                     std::shared_ptr<void> data) {
  return std::make_shared<DataRouteResponsePacketImpl>(code, std::move(message), std::move(data));
}

}  // namespace base::datarouter
