#include "core/threading/timer_impl.h"

#include <utility>

#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"

namespace base::threading {
namespace {

constexpr uint64_t kMinRepeatIntervalMs = 10;

}  // namespace

TimerImpl::TimerImpl(std::shared_ptr<Looper> looper, std::function<void()> callback)
    : callback_(std::move(callback)), looper_(std::move(looper)) {}

TimerImpl::~TimerImpl() = default;

void TimerImpl::Start(long long first_delay_ms, long long interval_ms, bool repeat) {
  base::MutexLock guard(lock_);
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
  if (pending_id_ == 0) {
    // No tick will ever come: say so through IsActive.
    XQT_LOG(3) << "looper " << looper_->Name() << " refused the timer";
    active_ = false;
  }
}

void TimerImpl::Stop() {
  base::MutexLock guard(lock_);
  active_ = false;
  ++generation_;
  if (pending_id_ != 0) {
    looper_->RemoveMsg(pending_id_);
    pending_id_ = 0;
  }
}

bool TimerImpl::IsActive() {
  base::MutexLock guard(lock_);
  return active_;
}

void TimerImpl::Tick(uint64_t generation) {
  XQT_DCHECK_CALLED_ON(looper_);
  {
    base::MutexLock guard(lock_);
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

}  // namespace base::threading
