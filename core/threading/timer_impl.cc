#include "core/threading/timer_impl.h"

#include <utility>

#include "core/threading/empty_looper_impl.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

constexpr uint64_t kMinRepeatIntervalMs = 10;

}  // namespace

Timer::~Timer() = default;

TimerImpl::TimerImpl(std::shared_ptr<Looper> looper, std::function<void()> callback)
    : callback_(std::move(callback)), looper_(std::move(looper)) {}

TimerImpl::~TimerImpl() = default;

void TimerImpl::Start(long long first_delay_ms, long long interval_ms, bool repeat) {
  std::lock_guard<std::mutex> guard(lock_);
  if (pending_id_ != 0) {
    looper_->RemoveMsg(pending_id_);
    pending_id_ = 0;
  }
  ++generation_;
  active_ = true;
  repeat_ = repeat;
  interval_ = static_cast<uint64_t>(interval_ms);
  // A negative interval reads as a huge one and is left alone; the looper
  // refuses its posts.
  if (repeat_ && interval_ < kMinRepeatIntervalMs) {
    XQT_LOG(1) << "interval should be larger than 10ms!";
    interval_ = kMinRepeatIntervalMs;
  }
  PostTickLocked(first_delay_ms);
}

void TimerImpl::PostTickLocked(long long delay_ms) {
  std::weak_ptr<TimerImpl> weak = weak_from_this();
  uint64_t generation = generation_;
  pending_id_ = looper_->PostRunnable(
      [weak, generation] {
        if (auto timer = weak.lock())
          timer->Tick(generation);
      },
      delay_ms);
}

void TimerImpl::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  active_ = false;
  ++generation_;
  if (pending_id_ != 0) {
    looper_->RemoveMsg(pending_id_);
    pending_id_ = 0;
  }
}

bool TimerImpl::IsActive() {
  std::lock_guard<std::mutex> guard(lock_);
  return active_;
}

void TimerImpl::Tick(uint64_t generation) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!active_ || generation != generation_)
      return;
    // The next tick is posted before the callback, so the period does not
    // include the callback's own running time.
    if (repeat_)
      PostTickLocked(static_cast<long long>(interval_));
  }
  if (!callback_) {
    XQT_LOG(1) << "timer has no callback";
    return;
  }
  callback_();
}

TimerWrapper::TimerWrapper(std::shared_ptr<TimerImpl> impl) : impl_(std::move(impl)) {}

TimerWrapper::~TimerWrapper() {
  Stop();
  impl_.Reset();
}

void TimerWrapper::Start(long long interval_ms, bool repeat) {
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

std::unique_ptr<Timer> CreateTimer(std::shared_ptr<Looper> looper, std::function<void()> callback) {
  if (!looper) {
    XQT_LOG(3) << "timer made without a looper never ticks";
    looper = EmptyLooperImpl::Instance();
  }
  return std::make_unique<TimerWrapper>(
      std::make_shared<TimerImpl>(std::move(looper), std::move(callback)));
}

std::unique_ptr<Timer> CreateTimer(std::function<void()> callback) {
  return CreateTimer(LooperThread::CurrentLooper(), std::move(callback));
}

}  // namespace base::threading
