// The caller's handle on one routed request.
#ifndef XQT_CORE_DATAROUTER_DATA_ROUTER_REQUEST_IMPL_H_
#define XQT_CORE_DATAROUTER_DATA_ROUTER_REQUEST_IMPL_H_

#include <memory>

#include "xqt/datarouter/data_router.h"
#include "xqt/future.h"

namespace base::datarouter {

// Holds the request's promise, its packet and a weak reference to its
// router. Any thread may call any operation; the promise's state does the
// guarding. Destroying it withdraws it from the router first, so no answer
// reaches it afterwards.
class DataRouterRequestImpl : public DataRouter::Request {
 public:
  DataRouterRequestImpl(std::weak_ptr<DataRouter> router,
                        std::shared_ptr<DataRouter::ReqPacket> packet);
  ~DataRouterRequestImpl() override;

  void SetCustomData(void* data) override;
  void* GetCustomData() override;
  bool Cancel() override;
  void Send(DataRouter::Callback callback) override;
  void Send(DataRouter::Callback callback,
            std::shared_ptr<base::RunnableExecutor> executor,
            uint64_t timeout_ms) override;
  std::shared_ptr<DataRouter::ReqPacket> GetPacket() override;
  void SetResponse(std::shared_ptr<DataRouter::RspPacket> response) override;

 private:
  base::future::PromiseBase<std::shared_ptr<DataRouter::RspPacket>> promise_;
  const std::weak_ptr<DataRouter> router_;
  const std::shared_ptr<DataRouter::ReqPacket> packet_;
};

}  // namespace base::datarouter

#endif  // XQT_CORE_DATAROUTER_DATA_ROUTER_REQUEST_IMPL_H_
