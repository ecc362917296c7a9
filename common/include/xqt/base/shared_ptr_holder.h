// The spin-locked slot in which a wrapper keeps its implementation.
#ifndef XQT_BASE_SHARED_PTR_HOLDER_H_
#define XQT_BASE_SHARED_PTR_HOLDER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "xqt/base/mutex.h"

namespace base {

// SharedPtrHolder guards one std::shared_ptr<T> with a spin lock on bit 0 of
// a 32-bit word. Any thread may call any operation; Get never returns a torn
// pointer, only the held object with a valid reference or empty.
//
// The lock covers pointer moves and one reference-count change, nothing else:
// the object a Set or Reset replaces is released after the lock is dropped,
// so its destructor may take time, or even use this holder, without stalling
// or deadlocking other callers.
//
// Wrapper pattern: a factory makes the Impl with std::make_shared and Sets it
// into its Wrapper; each wrapper operation Gets a temporary strong reference
// and calls through it, or returns the neutral result when the slot is empty.
template <typename T>
class SharedPtrHolder {
 public:
  SharedPtrHolder() = default;
  explicit SharedPtrHolder(std::shared_ptr<T> object) : object_(std::move(object)) {}
  SharedPtrHolder(const SharedPtrHolder&) = delete;
  SharedPtrHolder& operator=(const SharedPtrHolder&) = delete;
  ~SharedPtrHolder() { Reset(); }

  void Set(std::shared_ptr<T>&& object) {
    std::shared_ptr<T> old;
    {
      Guard guard(lock_);
      old = std::move(object_);
      object_ = std::move(object);
    }
    // `old` is released here, outside the lock.
  }

  std::shared_ptr<T> Get() const {
    Guard guard(lock_);
    return object_;
  }

  // Moves the object out, leaving the slot empty.
  std::shared_ptr<T> Take() {
    Guard guard(lock_);
    return std::move(object_);
  }

  void Reset() {
    std::shared_ptr<T> old;
    {
      Guard guard(lock_);
      old = std::move(object_);
    }
  }

 private:
  // The spin lock: bit 0 of one word.
  class XQT_CAPABILITY("mutex") SpinWord {
   public:
    void lock() XQT_ACQUIRE() {
      while (word_.fetch_or(1u, std::memory_order_acquire) & 1u) {
      }
    }
    void unlock() XQT_RELEASE() { word_.store(0, std::memory_order_release); }

   private:
    std::atomic<uint32_t> word_{0};
  };
  using Guard = MutexLock<SpinWord>;

  mutable SpinWord lock_;
  std::shared_ptr<T> object_ XQT_GUARDED_BY(lock_);
};

}  // namespace base

#endif  // XQT_BASE_SHARED_PTR_HOLDER_H_
