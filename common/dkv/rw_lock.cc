#include "common/dkv/rw_lock.h"

namespace base::dkv {

void RWLock::lock() {
  base::MutexLock<> hold(mutex_);
  ++waiting_;
  while (writer_)
    gate_.wait(mutex_);
  // From here no new reader enters.
  writer_ = true;
  while (readers_ != 0)
    readers_gone_.wait(mutex_);
  --waiting_;
}

void RWLock::unlock() {
  {
    base::MutexLock<> hold(mutex_);
    writer_ = false;
  }
  gate_.notify_all();
}

void RWLock::lock_shared() {
  base::MutexLock<> hold(mutex_);
  ++waiting_;
  while (writer_ || readers_ == kMaxReaders)
    gate_.wait(mutex_);
  --waiting_;
  ++readers_;
}

void RWLock::unlock_shared() {
  bool wake_writer = false;
  bool wake_gate = false;
  {
    base::MutexLock<> hold(mutex_);
    const uint32_t before = readers_--;
    wake_writer = writer_ && readers_ == 0;
    wake_gate = !writer_ && before == kMaxReaders;
  }
  // Woken after the mutex is let go, so the woken thread need not wait for it.
  if (wake_writer)
    readers_gone_.notify_one();
  if (wake_gate)
    gate_.notify_all();
}

uint32_t RWLock::WaitingForTest() {
  base::MutexLock<> hold(mutex_);
  return waiting_;
}

}  // namespace base::dkv
