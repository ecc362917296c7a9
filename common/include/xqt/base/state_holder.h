// The current state of a stateful implementation class, with its mutex.
#ifndef XQT_BASE_STATE_HOLDER_H_
#define XQT_BASE_STATE_HOLDER_H_

#include <atomic>
#include <mutex>

#include "xqt/base/empty_mutex.h"

namespace base {

// StateHolder keeps one value of the enumeration E guarded by a mutex of type
// M (std::mutex, or base::empty_mutex for single-threaded holders).
//
// Contract:
//  - Every locking operation is atomic with respect to every other locking
//    operation on the same holder: of two threads racing
//    CompareAndSetState(pending, x) and CompareAndSetState(pending, y),
//    exactly one sees true.
//  - The mutex is not recursive. A thread holding it (LockState or mutex())
//    must not call a locking operation; it reads with CurrentStateUnsafe and
//    writes with SetStateUnsafe.
//  - CurrentStateUnsafe takes no lock and has no ordering; the state is kept
//    in a relaxed atomic so such reads are never a data race, only a hint
//    when the mutex is not held.
//  - No operation calls out to other code while holding the mutex.
// Any thread may call any operation.
template <typename E, typename M = std::mutex>
class StateHolder {
 public:
  explicit StateHolder(E initial) : state_(initial) {}
  StateHolder(const StateHolder&) = delete;
  StateHolder& operator=(const StateHolder&) = delete;
  virtual ~StateHolder() = default;

  E CurrentState() const {
    std::lock_guard<M> guard(mutex_);
    return Load();
  }

  E CurrentStateUnsafe() const { return Load(); }

  bool IsInState(E s) const {
    std::lock_guard<M> guard(mutex_);
    return Load() == s;
  }

  bool IsNotInState(E s) const {
    std::lock_guard<M> guard(mutex_);
    return Load() != s;
  }

  // Stores s and returns the state it replaced (also when equal to s).
  E SetState(E s) {
    std::lock_guard<M> guard(mutex_);
    E old = Load();
    Store(s);
    return old;
  }

  bool SetIfNotInState(E s) {
    std::lock_guard<M> guard(mutex_);
    if (Load() == s)
      return false;
    Store(s);
    return true;
  }

  bool CompareAndSetState(E expected, E desired) {
    std::lock_guard<M> guard(mutex_);
    if (Load() != expected)
      return false;
    Store(desired);
    return true;
  }

  bool UnequalAndSetState(E unexpected, E desired) {
    std::lock_guard<M> guard(mutex_);
    if (Load() == unexpected)
      return false;
    Store(desired);
    return true;
  }

  void LockState() const { mutex_.lock(); }
  void UnlockState() const { mutex_.unlock(); }

  // For deriving classes that guard fields of their own with the same mutex.
  M& mutex() const { return mutex_; }

 protected:
  // Store for code that already holds the mutex (after LockState).
  void SetStateUnsafe(E s) { Store(s); }

 private:
  E Load() const { return state_.load(std::memory_order_relaxed); }
  void Store(E s) { state_.store(s, std::memory_order_relaxed); }

  std::atomic<E> state_;
  mutable M mutex_;
};

}  // namespace base

#endif  // XQT_BASE_STATE_HOLDER_H_
