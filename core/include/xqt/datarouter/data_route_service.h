// One link of a data router's chain.
#ifndef XQT_DATAROUTER_DATA_ROUTE_SERVICE_H_
#define XQT_DATAROUTER_DATA_ROUTE_SERVICE_H_

#include <functional>
#include <map>
#include <memory>

#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/base/thread_annotations.h"
#include "xqt/datarouter/data_router.h"
#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::datarouter {

// A route service asks its factory for a handler for each request that
// reaches it and passes on what it does not take; responses pass back
// through it towards the head. It does that work on its route looper:
// HandleRequest, HandleResponse and PrepareToService called from another
// thread are posted there, holding a weak reference, so work for a service
// that is gone does nothing. Without a route looper every such task is
// dropped. The links and the looper may be read and replaced from any
// thread; the saved handlers belong to the route looper.
//
// A service must be owned by a shared pointer (AddService makes one from
// the unique pointer it is given) for its posted work to find it.
class XQT_EXPORT DataRouteService : public base::support_weak_shared_from_this<DataRouteService> {
 public:
  DataRouteService();
  explicit DataRouteService(std::unique_ptr<DataRouter::HandlerFactory> factory);
  // Copies share the links, the looper and the factory, and copy the saved
  // handlers.
  DataRouteService(const DataRouteService& other);
  DataRouteService& operator=(const DataRouteService& other);
  virtual ~DataRouteService();

  virtual void HandleRequest(std::shared_ptr<DataRouter::ReqPacket> packet);
  virtual void HandleResponse(std::shared_ptr<DataRouter::ReqPacket> packet,
                              std::shared_ptr<DataRouter::RspPacket> response);

  void BindRouteLooper(std::shared_ptr<base::threading::Looper> looper);
  std::shared_ptr<base::threading::Looper> route_looper() const;
  void SetNextService(std::shared_ptr<DataRouteService> next);
  void SetPreService(std::weak_ptr<DataRouteService> pre);
  std::shared_ptr<DataRouteService> next() const;
  std::shared_ptr<DataRouteService> pre() const;

  // The start hook: Init on this service's factory, on its route looper,
  // then the same on the next service.
  void PrepareToService();

 protected:
  // Empty for a service no shared pointer owns.
  std::weak_ptr<DataRouteService> Weak();
  bool IsInRouteThread() const;
  // Posts `task` to the route looper; dropped without one.
  void RunOnRouteThread(std::function<void()> task);
  // Keeps a running handler until DeleteRequest of the id returned.
  int SaveRequest(std::shared_ptr<DataRouter::Handler> handler);
  void DeleteRequest(int id);

 private:
  // HandleResponse of the previous service, when it is still there.
  void SendBack(std::shared_ptr<DataRouter::ReqPacket> packet,
                std::shared_ptr<DataRouter::RspPacket> response);
  DataRouter::Done MakeRequestDone(int id);
  DataRouter::Done MakeResponseDone(int id);

  mutable base::Mutex lock_;
  std::weak_ptr<DataRouteService> pre_ XQT_GUARDED_BY(lock_);
  std::shared_ptr<DataRouteService> next_ XQT_GUARDED_BY(lock_);
  std::shared_ptr<base::threading::Looper> route_looper_ XQT_GUARDED_BY(lock_);
  std::shared_ptr<DataRouter::HandlerFactory> factory_;
  // Route looper only.
  std::map<int, std::shared_ptr<DataRouter::Handler>> saved_handlers_;
  int handler_counter_ = 0;
};

}  // namespace base::datarouter

#endif  // XQT_DATAROUTER_DATA_ROUTE_SERVICE_H_
