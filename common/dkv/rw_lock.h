// A writer-preferring read/write lock: once a writer waits, no new reader
// enters (glibc's std::shared_mutex lets readers starve a writer).
#ifndef XQT_COMMON_DKV_RW_LOCK_H_
#define XQT_COMMON_DKV_RW_LOCK_H_

#include <condition_variable>
#include <cstdint>

#include "xqt/base/mutex.h"
#include "xqt/base/thread_annotations.h"

namespace base::dkv {

// Many readers or one writer; meets the SharedLockable requirements, so
// std::shared_lock and std::unique_lock hold it. Not reentrant: a thread
// that holds it and asks again waits for itself. Any thread.
class RWLock {
 public:
  RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

  // Threads now waiting to enter, readers and writers; for tests that must
  // know a thread is held back.
  uint32_t WaitingForTest();

 private:
  static constexpr uint32_t kMaxReaders = UINT32_MAX;

  base::Mutex mutex_;
  // A writer waits here for the readers inside to leave.
  std::condition_variable_any readers_gone_;
  // New readers and writers wait here while a writer holds or wants the lock.
  std::condition_variable_any gate_;
  uint32_t readers_ XQT_GUARDED_BY(mutex_) = 0;
  bool writer_ XQT_GUARDED_BY(mutex_) = false;
  uint32_t waiting_ XQT_GUARDED_BY(mutex_) = 0;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_RW_LOCK_H_
