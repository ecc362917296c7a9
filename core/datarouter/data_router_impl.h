// The head of a data router's chain.
#ifndef XQT_CORE_DATAROUTER_DATA_ROUTER_IMPL_H_
#define XQT_CORE_DATAROUTER_DATA_ROUTER_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>

#include "xqt/base/mutex.h"
#include "xqt/base/thread_annotations.h"
#include "xqt/datarouter/data_route_service.h"
#include "xqt/datarouter/data_router.h"

namespace base::datarouter {

// The router is the head link of its own chain: it dispatches each request
// to its service part and fulfils the pending request a response comes back
// for. The pending requests are guarded by `requests_lock_` (any thread);
// `chain_lock_` orders the changes to the chain (AddService, RemoveService).
// Lock order: chain_lock_, then a service's link lock.
class DataRouterImpl : public DataRouter, public DataRouteService {
 public:
  DataRouterImpl();
  ~DataRouterImpl() override;

  void AddService(std::unique_ptr<DataRouteService> service) override;
  bool RemoveService(DataRouteService* service) override;
  void Start() override;
  void Send(Request* request) override;
  void RemoveRequest(Request* request) override;

  // On the calling thread: the answer goes straight to its request.
  void HandleResponse(std::shared_ptr<ReqPacket> packet,
                      std::shared_ptr<RspPacket> response) override;

 private:
  base::Mutex chain_lock_;
  base::RecursiveMutex requests_lock_;
  std::map<uint64_t, Request*> pending_ XQT_GUARDED_BY(requests_lock_);
};

}  // namespace base::datarouter

#endif  // XQT_CORE_DATAROUTER_DATA_ROUTER_IMPL_H_
