// The packets that travel through a data router.
#ifndef XQT_CORE_DATAROUTER_DATA_ROUTE_PACKETS_H_
#define XQT_CORE_DATAROUTER_DATA_ROUTE_PACKETS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "xqt/datarouter/data_router.h"

namespace base::datarouter {

// A request packet: immutable once made, so any thread may read it. Frees
// its payload with the payload's deleter.
class DataRouteRequestPacketImpl : public DataRouter::ReqPacket {
 public:
  DataRouteRequestPacketImpl(uint64_t id,
                             std::string command,
                             std::unique_ptr<void, void (*)(void*)> payload);
  ~DataRouteRequestPacketImpl() override;

  const std::string& GetCommand() override;
  void* GetPayload() override;
  uint64_t GetId() override;

  // The next process-wide packet id: 1, 2, ...
  static uint64_t NextId();

 private:
  const uint64_t id_;
  const std::string command_;
  std::unique_ptr<void, void (*)(void*)> payload_;
};

// A response packet: immutable once made.
class DataRouteResponsePacketImpl : public DataRouter::RspPacket {
 public:
  DataRouteResponsePacketImpl(int code, std::string message, std::shared_ptr<void> data);
  ~DataRouteResponsePacketImpl() override;

  std::shared_ptr<void> GetData() override;
  int GetCode() override;
  const std::string& GetMessage() override;

 private:
  const int32_t code_;
  const std::string message_;
  const std::shared_ptr<void> data_;
};

}  // namespace base::datarouter

#endif  // XQT_CORE_DATAROUTER_DATA_ROUTE_PACKETS_H_
