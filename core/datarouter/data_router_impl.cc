#include "core/datarouter/data_router_impl.h"

#include <utility>

#include "core/threading/service_args.h"
#include "xqt/log/logging.h"

namespace base::datarouter {

DataRouter::~DataRouter() = default;
DataRouter::Handler::~Handler() = default;
DataRouter::HandlerFactory::~HandlerFactory() = default;
void DataRouter::HandlerFactory::Init() {}
void DataRouter::HandlerFactory::Uninit() {}

DataRouterImpl::DataRouterImpl() = default;

DataRouterImpl::~DataRouterImpl() {
  // Unlinked from the tail back, so a long chain is not freed by recursion.
  std::shared_ptr<DataRouteService> tail = next();
  while (tail) {
    std::shared_ptr<DataRouteService> following = tail->next();
    if (!following)
      break;
    tail = std::move(following);
  }
  while (tail) {
    std::shared_ptr<DataRouteService> previous = tail->pre();
    tail->SetNextService(nullptr);
    tail = std::move(previous);
  }
  SetNextService(nullptr);
}

void DataRouterImpl::AddService(std::unique_ptr<DataRouteService> service) {
  if (!service)
    return;
  std::shared_ptr<DataRouteService> added(std::move(service));
  if (!added->route_looper())
    added->BindRouteLooper(route_looper());
  base::MutexLock guard(chain_lock_);
  std::shared_ptr<DataRouteService> tail = Weak().lock();
  // The head is owned by its factory's shared pointer; the walk starts from
  // it so that the head's own links are handled like any other.
  DataRouteService* link = this;
  std::shared_ptr<DataRouteService> following = link->next();
  while (following) {
    tail = following;
    link = following.get();
    following = link->next();
  }
  added->SetPreService(tail);
  link->SetNextService(std::move(added));
}

bool DataRouterImpl::RemoveService(DataRouteService* service) {
  if (!service || service == static_cast<DataRouteService*>(this))
    return false;
  std::shared_ptr<DataRouteService> removed;
  {
    base::MutexLock guard(chain_lock_);
    DataRouteService* link = this;
    std::shared_ptr<DataRouteService> following = link->next();
    while (following && following.get() != service) {
      link = following.get();
      following = link->next();
    }
    if (!following)
      return false;
    removed = std::move(following);
    std::shared_ptr<DataRouteService> after = removed->next();
    if (after)
      after->SetPreService(removed->pre());
    link->SetNextService(std::move(after));
    removed->SetNextService(nullptr);
    removed->SetPreService({});
  }
  // Released outside the lock: the factory and handlers go with it.
  removed.reset();
  return true;
}

void DataRouterImpl::Start() {
  PrepareToService();
}

void DataRouterImpl::Send(Request* request) {
  if (!request)
    return;
  std::shared_ptr<ReqPacket> packet = request->GetPacket();
  if (!packet)
    return;
  {
    base::MutexLock guard(requests_lock_);
    pending_[packet->GetId()] = request;
  }
  // Here rather than in HandleRequest, which runs again once re-posted to
  // the head's looper.
  XQT_LOG(5) << "Dispatch packet[id:" << packet->GetId() << ", cmd:" << packet->GetCommand()
             << "] to service.";
  HandleRequest(std::move(packet));
}

void DataRouterImpl::RemoveRequest(Request* request) {
  base::MutexLock guard(requests_lock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->second == request) {
      pending_.erase(it);
      return;
    }
  }
}

void DataRouterImpl::HandleResponse(std::shared_ptr<ReqPacket> packet,
                                    std::shared_ptr<RspPacket> response) {
  if (!packet)
    return;
  // Held while the request is answered, so a request being destroyed on
  // another thread is either answered first or not at all.
  base::MutexLock guard(requests_lock_);
  auto it = pending_.find(packet->GetId());
  if (it != pending_.end())
    it->second->SetResponse(std::move(response));
}

std::shared_ptr<DataRouter> CreateDataRouter(std::shared_ptr<base::threading::Looper> looper) {
  looper = base::threading::ServiceLooperOrNull(std::move(looper), "data router");
  if (!looper)
    return nullptr;
  auto router = std::make_shared<DataRouterImpl>();
  router->BindRouteLooper(std::move(looper));
  return router;
}

}  // namespace base::datarouter
