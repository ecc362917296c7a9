// How every factory of a service object treats the arguments it is given.
#ifndef XQT_CORE_THREADING_SERVICE_ARGS_H_
#define XQT_CORE_THREADING_SERVICE_ARGS_H_

#include <memory>
#include <utility>

#include "xqt/threading/looper.h"

namespace base::threading {

// One treatment of a factory's arguments, so that a missing one gives the
// same clear failure everywhere and never a crash. Any thread.
//
// - Request: a null request becomes one with every default, where the
//   service has defaults (ServiceRequest).
// - Looper: a null looper becomes the calling thread's looper (unless the
//   service takes no fallback). Without one,
//   or when the looper given is the empty looper (the one every id yields
//   before the loopers start), there is no looper to run on: a level-1 line
//   names the service, and the factory either returns null
//   (ServiceLooperOrNull) or hands out an object on the empty looper
//   (ServiceLooperOrEmpty) whose first operation then fails: it returns
//   false or a negative result, or reports the failure to the delegate or
//   callback at once, on the calling thread.
// - Delegate: a null delegate or callback is accepted; the calls it would
//   have received go nowhere.
template <typename Request>
std::unique_ptr<Request> ServiceRequest(std::unique_ptr<Request> request) {
  return request ? std::move(request) : std::make_unique<Request>();
}

// Where a null looper goes: to the calling thread's looper, or nowhere
// (for a service whose work must stay on the looper its caller chose).
enum class LooperFallback { kCurrent, kNone };

// `looper`, else (with kCurrent) the calling thread's looper, else null
// (logged).
std::shared_ptr<Looper> ServiceLooperOrNull(std::shared_ptr<Looper> looper,
                                            const char* service,
                                            LooperFallback fallback = LooperFallback::kCurrent);

// As ServiceLooperOrNull, with the empty looper in place of null.
std::shared_ptr<Looper> ServiceLooperOrEmpty(std::shared_ptr<Looper> looper, const char* service);

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_SERVICE_ARGS_H_
