#ifndef XQT_CORE_THREADING_THREAD_IMPL_H_
#define XQT_CORE_THREADING_THREAD_IMPL_H_

#include <uv.h>

#include <functional>
#include <string>

#include "xqt/threading/thread.h"

namespace base::threading {

// The libuv thread behind Thread. Start, Join and the destructor run on the
// owner's thread; Run runs on the new thread.
class ThreadImpl : public Thread {
 public:
  ThreadImpl(std::function<void(void*)> function, void* argument, const std::string& name);
  ~ThreadImpl() override;

  // Starts the thread; false (logged at level 1) when the system refuses.
  bool Start();

  void* NativeHandle() override;
  bool Join() override;

 protected:
  // The thread's body: names the thread, then calls the function.
  virtual void Run();

 private:
  static void Entry(void* self);

  bool started_ = false;
  bool joined_ = false;
  void* argument_;
  std::string name_;
  uv_thread_t thread_{};
  std::function<void(void*)> function_;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_THREAD_IMPL_H_
