/*
 * Carries one packet to a router and its answer back to the caller. CreateDataRouterRequest gives
 * the packet a fresh id; Send hooks the callback to the promise and passes this object to the
 * router, which files its raw pointer under that id. When a response with the same id returns, the
 * router calls SetResponse, which fulfils the promise and so triggers the callback.
 */
#include "core/datarouter/data_router_request_impl.h"

#include <utility>

#include "core/datarouter/data_route_packets.h"
#include "xqt/log/logging.h"

namespace base::datarouter {

DataRouter::Request::~Request() = default;

DataRouterRequestImpl::DataRouterRequestImpl(std::weak_ptr<DataRouter> router,
                                             std::shared_ptr<DataRouter::ReqPacket> packet)
    : router_(std::move(router)), packet_(std::move(packet)) {}

DataRouterRequestImpl::~DataRouterRequestImpl() {
  // Runs before the members go: the router holds only a raw pointer, and RemoveRequest takes the
  // lock that HandleResponse holds while answering, so an answer in progress finishes while
  // promise_ still exists.
  if (std::shared_ptr<DataRouter> router = router_.lock())
    router->RemoveRequest(this);
}

void DataRouterRequestImpl::SetCustomData(void* data) {
  promise_.SetCustomData(data);
}

void* DataRouterRequestImpl::GetCustomData() {
  return promise_.custom_data();
}

bool DataRouterRequestImpl::Cancel() {
  return promise_.Cancel();
}

void DataRouterRequestImpl::Send(DataRouter::Callback callback) {
  Send(std::move(callback), nullptr, 0);
}

void DataRouterRequestImpl::Send(DataRouter::Callback callback,
                                 std::shared_ptr<base::RunnableExecutor> executor,
                                 uint64_t timeout_ms) {
  std::shared_ptr<DataRouter> router = router_.lock();
  if (!router) {
    XQT_LOG(4) << "router is gone, request not sent: " << packet_->GetCommand();
    return;
  }
  if (!executor)
    executor = base::future::internal::DefaultExecutor();
  // The continuation takes the whole result, so a time-out reaches it too.
  if (callback)
    promise_.client()->SetThenCallback(std::move(callback), std::move(executor), timeout_ms);
  // Last, so that the callback is in place before an answer can arrive. Without a callback, the
  // executor and timeout_ms go unused.
  router->Send(this);
}

std::shared_ptr<DataRouter::ReqPacket> DataRouterRequestImpl::GetPacket() {
  return packet_;
}

void DataRouterRequestImpl::SetResponse(std::shared_ptr<DataRouter::RspPacket> response) {
  promise_.SetValue(std::move(response));
}

std::unique_ptr<DataRouter::Request> CreateDataRouterRequest(
    std::shared_ptr<DataRouter> router,
    const std::string& command,
    std::unique_ptr<void, void (*)(void*)> payload) {
  if (!router) {
    XQT_LOG(1) << "data router request without a router: " << command;
    return nullptr;
  }
  auto packet = std::make_shared<DataRouteRequestPacketImpl>(DataRouteRequestPacketImpl::NextId(),
                                                             command, std::move(payload));
  return std::make_unique<DataRouterRequestImpl>(router, std::move(packet));
}

}  // namespace base::datarouter
