/*
 * Links services into a chain that carries requests forward through next_ and responses back
 * through pre_. Each service works on its own route looper: a call from another thread is posted
 * there. Its factory may supply a handler, which is kept in saved_handlers_ until its
 * done-callback moves the packet on; with no handler the packet passes straight through. At the
 * end of the chain an unhandled request turns round with a null response. lock_ guards the links
 * and the looper pointer, while the saved handlers belong to the looper. Bind a looper before use,
 * or posted work is dropped.
 */
#include "xqt/datarouter/data_route_service.h"

#include <utility>

#include "core/threading/looper_checker.h"
#include "xqt/threading/looper_thread.h"

namespace base::datarouter {

DataRouteService::DataRouteService() = default;

DataRouteService::DataRouteService(std::unique_ptr<DataRouter::HandlerFactory> factory)
    : factory_(std::move(factory)) {}

// The base starts fresh, so the copy is not tied to the shared owners of `other`.
DataRouteService::DataRouteService(const DataRouteService& other)
    : base::support_weak_shared_from_this<DataRouteService>() {
  *this = other;
}

DataRouteService& DataRouteService::operator=(const DataRouteService& other) {
  if (this == &other)
    return *this;
  std::weak_ptr<DataRouteService> pre;
  std::shared_ptr<DataRouteService> next;
  std::shared_ptr<base::threading::Looper> looper;
  {
    // The two locks are taken one after the other, never together, so assignments in opposite
    // directions cannot deadlock.
    base::MutexLock guard(other.lock_);
    pre = other.pre_;
    next = other.next_;
    looper = other.route_looper_;
  }
  // Outlives the guard below, so a chain that loses its last owner here is destroyed with lock_
  // free.
  std::shared_ptr<DataRouteService> old_next;
  {
    base::MutexLock guard(lock_);
    pre_ = std::move(pre);
    old_next = std::exchange(next_, std::move(next));
    route_looper_ = std::move(looper);
  }
  factory_ = other.factory_;
  saved_handlers_ = other.saved_handlers_;
  handler_counter_ = other.handler_counter_;
  return *this;
}

DataRouteService::~DataRouteService() = default;

std::weak_ptr<DataRouteService> DataRouteService::Weak() {
  // Empty, where shared_from_this would throw, for a service no shared
  // pointer owns: its posted work then finds nothing.
  return std::enable_shared_from_this<DataRouteService>::weak_from_this();
}

void DataRouteService::BindRouteLooper(std::shared_ptr<base::threading::Looper> looper) {
  base::MutexLock guard(lock_);
  route_looper_ = std::move(looper);
}

std::shared_ptr<base::threading::Looper> DataRouteService::route_looper() const {
  base::MutexLock guard(lock_);
  return route_looper_;
}

void DataRouteService::SetNextService(std::shared_ptr<DataRouteService> next) {
  // Declared first, so the old link is released after the lock: it may be
  // the last owner of a chain.
  std::shared_ptr<DataRouteService> old;
  base::MutexLock guard(lock_);
  old = std::exchange(next_, std::move(next));
}

// Weak, since the previous service owns this one through next_ and a strong link back would keep
// both alive for good.
void DataRouteService::SetPreService(std::weak_ptr<DataRouteService> pre) {
  base::MutexLock guard(lock_);
  pre_ = std::move(pre);
}

std::shared_ptr<DataRouteService> DataRouteService::next() const {
  base::MutexLock guard(lock_);
  return next_;
}

std::shared_ptr<DataRouteService> DataRouteService::pre() const {
  base::MutexLock guard(lock_);
  return pre_.lock();
}

bool DataRouteService::IsInRouteThread() const {
  std::shared_ptr<base::threading::Looper> looper = route_looper();
  return looper && base::threading::LooperThread::IsCurrentLooper(looper);
}

void DataRouteService::RunOnRouteThread(std::function<void()> task) {
  if (std::shared_ptr<base::threading::Looper> looper = route_looper())
    looper->PostRunnable(std::move(task), 0);
}

int DataRouteService::SaveRequest(std::shared_ptr<DataRouter::Handler> handler) {
  XQT_DCHECK_CALLED_ON(route_looper());
  saved_handlers_[++handler_counter_] = std::move(handler);
  return handler_counter_;
}

// The handler leaves the map before it is destroyed at the end of the function, so its destructor
// finds the map settled. An unknown id is ignored, which covers a second clean-up for the same
// handler.
void DataRouteService::DeleteRequest(int id) {
  XQT_DCHECK_CALLED_ON(route_looper());
  std::shared_ptr<DataRouter::Handler> handler;
  auto it = saved_handlers_.find(id);
  if (it == saved_handlers_.end())
    return;
  handler = std::move(it->second);
  saved_handlers_.erase(it);
}

void DataRouteService::PrepareToService() {
  if (!IsInRouteThread()) {
    std::weak_ptr<DataRouteService> weak = Weak();
    RunOnRouteThread([weak] {
      if (auto self = weak.lock())
        self->PrepareToService();
    });
    return;
  }
  // Init returns before the next service is told, so factories start in chain order even across
  // loopers.
  if (factory_)
    factory_->Init();
  if (std::shared_ptr<DataRouteService> following = next())
    following->PrepareToService();
}

void DataRouteService::HandleRequest(std::shared_ptr<DataRouter::ReqPacket> packet) {
  if (!IsInRouteThread()) {
    std::weak_ptr<DataRouteService> weak = Weak();
    RunOnRouteThread([weak, packet = std::move(packet)]() mutable {
      if (auto self = weak.lock())
        self->HandleRequest(std::move(packet));
    });
    return;
  }
  if (factory_) {
    if (std::shared_ptr<DataRouter::Handler> handler = factory_->CreateRequestHandler(packet)) {
      // Saving gives the id the callback needs and keeps alive a handler that finishes after
      // Handle has returned.
      const int id = SaveRequest(handler);
      handler->Handle(MakeRequestDone(id));
      return;
    }
  }
  // The last service answers through its own HandleResponse, so its factory is offered the null
  // response too.
  if (std::shared_ptr<DataRouteService> following = next())
    following->HandleRequest(std::move(packet));
  else
    HandleResponse(std::move(packet), nullptr);
}

void DataRouteService::HandleResponse(std::shared_ptr<DataRouter::ReqPacket> packet,
                                      std::shared_ptr<DataRouter::RspPacket> response) {
  if (!IsInRouteThread()) {
    std::weak_ptr<DataRouteService> weak = Weak();
    RunOnRouteThread([weak, packet = std::move(packet), response = std::move(response)]() mutable {
      if (auto self = weak.lock())
        self->HandleResponse(std::move(packet), std::move(response));
    });
    return;
  }
  if (factory_) {
    if (std::shared_ptr<DataRouter::Handler> handler =
            factory_->CreateResponseHandler(packet, response)) {
      const int id = SaveRequest(handler);
      handler->Handle(MakeResponseDone(id));
      return;
    }
  }
  SendBack(std::move(packet), std::move(response));
}

void DataRouteService::SendBack(std::shared_ptr<DataRouter::ReqPacket> packet,
                                std::shared_ptr<DataRouter::RspPacket> response) {
  // A service whose previous link has gone drops the response.
  if (std::shared_ptr<DataRouteService> previous = pre())
    previous->HandleResponse(std::move(packet), std::move(response));
}

// Done-callbacks may run on any thread: they only hand over to a neighbour
// (which posts to its own looper) and post the clean-up to this one.
DataRouter::Done DataRouteService::MakeRequestDone(int id) {
  std::weak_ptr<DataRouteService> weak = Weak();
  // A response sends the packet back; a null one means go on to the next service, or back with
  // null at the end of the chain. Going back skips this service's own response handler. Only a
  // weak pointer is captured, since the service owns the handler and the handler may keep the
  // callback.
  return [weak, id](std::shared_ptr<DataRouter::ReqPacket> packet,
                    std::shared_ptr<DataRouter::RspPacket> response) {
    std::shared_ptr<DataRouteService> self = weak.lock();
    if (!self)
      return;
    std::shared_ptr<DataRouteService> following = response ? nullptr : self->next();
    if (following)
      following->HandleRequest(std::move(packet));
    else
      self->SendBack(std::move(packet), std::move(response));
    // Posted because the handler map belongs to the route looper, wherever the callback runs.
    self->RunOnRouteThread([weak, id] {
      if (auto service = weak.lock())
        service->DeleteRequest(id);
    });
  };
}

DataRouter::Done DataRouteService::MakeResponseDone(int id) {
  std::weak_ptr<DataRouteService> weak = Weak();
  return [weak, id](std::shared_ptr<DataRouter::ReqPacket> packet,
                    std::shared_ptr<DataRouter::RspPacket> response) {
    std::shared_ptr<DataRouteService> self = weak.lock();
    if (!self)
      return;
    // A response handler can only send back, whether or not it supplies a response; there is no
    // forward branch as in MakeRequestDone.
    self->SendBack(std::move(packet), std::move(response));
    self->RunOnRouteThread([weak, id] {
      if (auto service = weak.lock())
        service->DeleteRequest(id);
    });
  };
}

}  // namespace base::datarouter
