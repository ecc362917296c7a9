// Locks that Clang's thread-safety analysis can follow.
#ifndef XQT_BASE_MUTEX_H_
#define XQT_BASE_MUTEX_H_

#include <mutex>

#include "xqt/base/thread_annotations.h"

namespace base {

// std::mutex with its lock operations annotated, so members can be declared
// XQT_GUARDED_BY one. Not recursive. Meets the Lockable requirements
// (std::condition_variable_any waits on it). Any thread.
class XQT_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() XQT_ACQUIRE() { mutex_.lock(); }
  bool try_lock() XQT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void unlock() XQT_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// std::recursive_mutex, annotated the same way. The analysis treats it as
// taken once: code that locks it again while holding it must say so with
// XQT_NO_THREAD_SAFETY_ANALYSIS or lock through a path the analysis does
// not see.
class XQT_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() XQT_ACQUIRE() { mutex_.lock(); }
  bool try_lock() XQT_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void unlock() XQT_RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds an annotated lock (base::Mutex, base::RecursiveMutex or any
// Lockable marked XQT_CAPABILITY) for its scope; Unlock and Lock let go of
// it and take it again in the middle, and the destructor gives it back only
// when held. One thread.
//
//   base::MutexLock guard(lock_);
template <typename M = Mutex>
class XQT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mutex) XQT_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() XQT_RELEASE() {
    if (held_)
      mutex_.unlock();
  }

  void Unlock() XQT_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }
  void Lock() XQT_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  M& mutex_;
  bool held_ = true;
};

}  // namespace base

#endif  // XQT_BASE_MUTEX_H_
