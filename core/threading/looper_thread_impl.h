// Records of threads that own loopers.
#ifndef XQT_CORE_THREADING_LOOPER_THREAD_IMPL_H_
#define XQT_CORE_THREADING_LOOPER_THREAD_IMPL_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "xqt/threading/looper.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/thread.h"

namespace base::threading {

// The key under which a thread keeps its record in its ThreadLocal map.
extern const char kLooperThreadKey[];

// A started looper thread (which makes and runs an event-loop looper) or an
// adopted thread (the caller, with a window looper). The constructor of a
// started thread returns once the new thread has made its looper;
// destroying the record quits the looper and joins the thread.
class LooperThreadImpl : public LooperThread {
 public:
  // Starts a thread named `name`; its looper is null when it cannot start.
  LooperThreadImpl(const std::string& name, bool isolate);
  // Adopts the calling thread with `looper`.
  explicit LooperThreadImpl(std::shared_ptr<Looper> looper);
  ~LooperThreadImpl() override;

  void* NativeHandle() const override;
  void Join() override;
  std::string ThreadId() const override;
  std::shared_ptr<Looper> GetLooper() const override;

  bool adopted() const { return !thread_; }
  Looper* looper_raw() const { return looper_.get(); }

 private:
  struct StartSignal {
    bool started = false;
    std::mutex mutex;
    std::condition_variable cond;
  };

  void Body(const std::string& name, bool isolate);

  void* handle_ = nullptr;
  std::unique_ptr<StartSignal> start_;
  std::unique_ptr<Thread> thread_;
  std::shared_ptr<Looper> looper_;
  std::string thread_id_;
};

// The calling thread's looper without a reference count change, or null.
// Valid while the thread's record lives.
Looper* CurrentLooperOfThisThread();

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_LOOPER_THREAD_IMPL_H_
