// The lock of a looper's queue.
#ifndef XQT_CORE_THREADING_QUEUE_MUTEX_H_
#define XQT_CORE_THREADING_QUEUE_MUTEX_H_

#include <pthread.h>

#include <cstdlib>

namespace base::threading {

// A non-recursive mutex that spins briefly before it sleeps. Posters hold a
// queue's lock for a few dozen instructions, so a contended post usually
// gets the lock within the spin instead of paying for a sleep and a wake-up.
// Meets the Lockable requirements (std::lock_guard works with it).
class QueueMutex {
 public:
  QueueMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    if (pthread_mutex_init(&mutex_, &attributes) != 0)
      std::abort();
    pthread_mutexattr_destroy(&attributes);
  }
  ~QueueMutex() {
    pthread_mutex_destroy(&mutex_);
  }
  QueueMutex(const QueueMutex&) = delete;
  QueueMutex& operator=(const QueueMutex&) = delete;

  void lock() {
    pthread_mutex_lock(&mutex_);
  }
  bool try_lock() {
    return pthread_mutex_trylock(&mutex_) == 0;
  }
  void unlock() {
    pthread_mutex_unlock(&mutex_);
  }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_QUEUE_MUTEX_H_
