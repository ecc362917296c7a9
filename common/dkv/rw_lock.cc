#include "common/dkv/rw_lock.h"

namespace base::dkv {

void RWLock::lock() {
  std::unique_lock<std::mutex> hold(mutex_);
  ++waiting_;
  gate_.wait(hold, [this] { return !writer_; });
  writer_ = true;
  readers_gone_.wait(hold, [this] { return readers_ == 0; });
  --waiting_;
}

void RWLock::unlock() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    writer_ = false;
  }
  gate_.notify_all();
}

void RWLock::lock_shared() {
  std::unique_lock<std::mutex> hold(mutex_);
  ++waiting_;
  gate_.wait(hold, [this] { return !writer_ && readers_ != kMaxReaders; });
  --waiting_;
  ++readers_;
}

void RWLock::unlock_shared() {
  bool wake_writer = false;
  bool wake_gate = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const uint32_t before = readers_--;
    wake_writer = writer_ && readers_ == 0;
    wake_gate = !writer_ && before == kMaxReaders;
  }
  if (wake_writer)
    readers_gone_.notify_one();
  if (wake_gate)
    gate_.notify_all();
}

}  // namespace base::dkv

namespace base::dkv {

uint32_t RWLock::WaitingForTest() {
  std::lock_guard<std::mutex> hold(mutex_);
  return waiting_;
}

}  // namespace base::dkv
