// A writer-preferring read/write lock: once a writer waits, no new reader
// enters (glibc's std::shared_mutex lets readers starve a writer).
#ifndef XQT_COMMON_DKV_RW_LOCK_H_
#define XQT_COMMON_DKV_RW_LOCK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace base::dkv {

// Many readers or one writer. Not reentrant. Any thread.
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

  std::mutex mutex_;
  std::condition_variable readers_gone_;
  std::condition_variable gate_;
  uint32_t readers_ = 0;
  bool writer_ = false;
  uint32_t waiting_ = 0;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_RW_LOCK_H_
