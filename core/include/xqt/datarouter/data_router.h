// An in-process router: requests walk a chain of route services, each on its
// looper, until one service's factory makes a handler for them; the answer
// walks back to the head and fulfils the request's future.
//
//   auto router = base::datarouter::CreateDataRouter(io_looper);
//   router->AddService(std::make_unique<base::datarouter::DataRouteService>(
//       std::make_unique<MyFactory>()));
//   router->Start();
//   auto request = base::datarouter::CreateDataRouterRequest(router, "get", {nullptr, nullptr});
//   request->Send([](base::datarouter::DataRouter::Response&& response) { ... });
#ifndef XQT_DATAROUTER_DATA_ROUTER_H_
#define XQT_DATAROUTER_DATA_ROUTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "xqt/base/runnable_executor.h"
#include "xqt/export.h"
#include "xqt/future.h"
#include "xqt/threading/looper.h"

namespace base::datarouter {

class DataRouteService;

// The head of a chain of route services. It owns the chain; services refer
// back through weak links only. Any thread may call any operation.
//
// A request is answered once: by the first service whose factory makes a
// handler for it (and whose handler answers with a response), or with an
// empty response by the tail when nobody takes it. The router sets no
// time-out of its own: a request that is never answered stays pending until
// its caller's time-out, Cancel or destruction.
class XQT_EXPORT DataRouter {
 public:
  // The request as it travels; owned by shared pointers.
  class XQT_EXPORT ReqPacket {
   public:
    virtual ~ReqPacket();
    virtual const std::string& GetCommand() = 0;
    // The opaque payload given with the request; freed with the packet.
    virtual void* GetPayload() = 0;
    // Process-wide: 1 for the first request made, then 2, ...
    virtual uint64_t GetId() = 0;
  };

  // An answer.
  class XQT_EXPORT RspPacket {
   public:
    virtual ~RspPacket();
    virtual std::shared_ptr<void> GetData() = 0;
    virtual int GetCode() = 0;
    virtual const std::string& GetMessage() = 0;
  };

  // What the caller's callback receives: the response (which may be empty),
  // or the time-out's FutureExecption ("Future call timeout!").
  using Response = base::future::FutureValue<std::shared_ptr<RspPacket>>;
  using Callback = std::function<void(Response&&)>;

  // The caller's handle on one routed request. Keep it until its callback
  // has run: destroying it withdraws the request, and an answer that comes
  // later is dropped without a call. Any thread.
  class XQT_EXPORT Request {
   public:
    virtual ~Request();
    // An opaque pointer kept with the request's future; never freed here.
    virtual void SetCustomData(void* data) = 0;
    virtual void* GetCustomData() = 0;
    // Cancels the request's future: its callback is dropped unrun. False
    // when it was answered, timed out or cancelled before.
    virtual bool Cancel() = 0;
    // Routes the request; `callback` runs once on the main looper with the
    // answer. Nothing happens when the router is gone.
    virtual void Send(Callback callback) = 0;
    // As Send, with the callback on `executor` (the main looper when null)
    // and, unless `timeout_ms` is 0, the time-out error once that long has
    // passed without an answer.
    virtual void Send(Callback callback,
                      std::shared_ptr<base::RunnableExecutor> executor,
                      uint64_t timeout_ms) = 0;
    virtual std::shared_ptr<ReqPacket> GetPacket() = 0;
    // Fulfils the request's future; does nothing once it is fulfilled,
    // timed out or cancelled.
    virtual void SetResponse(std::shared_ptr<RspPacket> response) = 0;
  };

  // Called by a handler once it has finished, from any thread: the request
  // and its response. An empty response from a request handler passes the
  // request on to the next service (or, at the tail, answers it empty).
  using Done = std::function<void(std::shared_ptr<ReqPacket>, std::shared_ptr<RspPacket>)>;

  // Made by the application's factory for one request or response.
  class XQT_EXPORT Handler {
   public:
    virtual ~Handler();
    // Called on the service's route looper; calls `done` once, from any
    // thread, when it has finished.
    virtual void Handle(Done done) = 0;
  };

  // The application's maker of handlers, one per service. Called on the
  // service's route looper.
  class XQT_EXPORT HandlerFactory {
   public:
    virtual ~HandlerFactory();
    // Called once by Start, in chain order, on the service's route looper.
    virtual void Init();
    // Never called by the router; for the application's own use.
    virtual void Uninit();
    // A handler for a request this service takes, or null to pass it on.
    virtual std::shared_ptr<Handler> CreateRequestHandler(std::shared_ptr<ReqPacket> packet) = 0;
    // A handler for a response travelling back through this service (it may
    // replace the response), or null to pass the response on unchanged.
    virtual std::shared_ptr<Handler> CreateResponseHandler(std::shared_ptr<ReqPacket> packet,
                                                           std::shared_ptr<RspPacket> response) = 0;
  };

  virtual ~DataRouter();

  // Appends `service` at the tail. A service with no route looper of its
  // own is bound to the router's; one bound before keeps its looper.
  virtual void AddService(std::unique_ptr<DataRouteService> service) = 0;
  // Unlinks `service` from the chain and drops the router's hold on it.
  // Requests already at the service get no answer from it: their callers'
  // time-outs or Cancel end them. False when the service is not in the
  // chain.
  virtual bool RemoveService(DataRouteService* service) = 0;
  // Calls Init on every factory, in chain order, each on its route looper.
  virtual void Start() = 0;
  // Registers `request` and dispatches its packet; Request::Send calls it.
  virtual void Send(Request* request) = 0;
  // Withdraws `request`; its destructor calls it.
  virtual void RemoveRequest(Request* request) = 0;
};

// A router on `looper` (the calling thread's looper when null); null, and a
// level-1 line, when there is no looper to run on.
XQT_EXPORT std::shared_ptr<DataRouter> CreateDataRouter(
    std::shared_ptr<base::threading::Looper> looper);

// A request for `router` with the next packet id; `payload` is freed with
// the packet by its deleter. Null, and a level-1 line, for a null router.
XQT_EXPORT std::unique_ptr<DataRouter::Request> CreateDataRouterRequest(
    std::shared_ptr<DataRouter> router,
    const std::string& command,
    std::unique_ptr<void, void (*)(void*)> payload);

XQT_EXPORT std::shared_ptr<DataRouter::RspPacket>
CreateDataRouteResponsePacket(int code, std::string message, std::shared_ptr<void> data);

}  // namespace base::datarouter

// The router's futures are made once, inside the library.
namespace base::future {
extern template class FutureClient<std::shared_ptr<base::datarouter::DataRouter::RspPacket>>;
extern template class PromiseHandle<std::shared_ptr<base::datarouter::DataRouter::RspPacket>>;
extern template class PromiseBase<std::shared_ptr<base::datarouter::DataRouter::RspPacket>>;
extern template class FutureBase<std::shared_ptr<base::datarouter::DataRouter::RspPacket>>;
}  // namespace base::future

#endif  // XQT_DATAROUTER_DATA_ROUTER_H_
