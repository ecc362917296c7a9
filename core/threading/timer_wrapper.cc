/*
 * Gives callers a Timer whose calls pass through to a shared TimerImpl. CreateTimer settles the
 * looper and wraps a new TimerImpl; nothing is posted until Start or StartRepeating. Stopping does
 * not wait for a callback that is already running.
 */
#include "core/threading/timer_wrapper.h"

#include <utility>

#include "core/threading/empty_looper_impl.h"
#include "core/threading/service_args.h"
#include "xqt/log/logging.h"

namespace base::threading {

Timer::~Timer() = default;

TimerWrapper::TimerWrapper(std::shared_ptr<TimerImpl> impl) : impl_(std::move(impl)) {}

TimerWrapper::~TimerWrapper() {
  if (auto impl = impl_.Get())
    impl->Stop();
  impl_.Reset();
}

void TimerWrapper::Start(long long interval_ms, bool repeat) {
  // The interval doubles as the first delay, which is not raised: Start(5, true) ticks after 5 ms,
  // then every 10 ms.
  if (auto impl = impl_.Get())
    impl->Start(interval_ms, interval_ms, repeat);
}

void TimerWrapper::StartRepeating(long long interval_ms, long long first_delay_ms) {
  if (auto impl = impl_.Get())
    impl->Start(first_delay_ms, interval_ms, true);
}

void TimerWrapper::Stop() {
  if (auto impl = impl_.Get())
    impl->Stop();
}

bool TimerWrapper::IsActive() {
  auto impl = impl_.Get();
  return impl && impl->IsActive();
}

// Without a looper the timer lives on the empty looper: Start is refused
// and the timer stays inactive.
std::unique_ptr<Timer> CreateTimer(std::shared_ptr<Looper> looper, std::function<void()> callback) {
  looper = ServiceLooperOrNull(std::move(looper), "timer");
  if (!looper) {
    XQT_LOG(3) << "timer made without a looper never ticks";
    looper = EmptyLooperImpl::Instance();
  }
  // The TimerImpl must be owned by a shared_ptr, because its ticks reach it through
  // weak_from_this.
  return std::make_unique<TimerWrapper>(
      std::make_shared<TimerImpl>(std::move(looper), std::move(callback)));
}

std::unique_ptr<Timer> CreateTimer(std::function<void()> callback) {
  return CreateTimer(nullptr, std::move(callback));
}

}  // namespace base::threading
