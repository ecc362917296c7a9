#include "core/threading/thread_impl.h"

#include <memory>
#include <utility>

#include "platform/thread.h"
#include "xqt/log/logging.h"
#include "xqt/threading/thread_local.h"

namespace base::threading {
namespace {

// Stands for "the calling thread" wherever a thread value is expected.
char g_current_thread_marker;

}  // namespace

Thread::~Thread() = default;

std::string Thread::CurrentThreadId() {
  static thread_local const std::string id = std::to_string(xqt::platform::CurrentThreadId());
  return id;
}

void* Thread::CurrentThreadRaw() {
  return &g_current_thread_marker;
}

unsigned int Thread::CurrentThreadPort() {
  return 0;
}

ThreadImpl::ThreadImpl(std::function<void(void*)> function, void* argument,
                       const std::string& name)
    : argument_(argument), name_(name), function_(std::move(function)) {}

ThreadImpl::~ThreadImpl() {
  if (!started_ || joined_)
    return;
  uv_thread_t self = uv_thread_self();
  if (uv_thread_equal(&self, &thread_)) {
    // Destroyed by its own function: joining would wait forever.
    xqt::platform::DetachThread(thread_);
    return;
  }
  Join();
}

bool ThreadImpl::Start() {
  int result = uv_thread_create(&thread_, &ThreadImpl::Entry, this);
  if (result != 0) {
    XQT_LOG(1) << "create thread " << name_ << " failed: " << uv_strerror(result);
    return false;
  }
  started_ = true;
  return true;
}

void* ThreadImpl::NativeHandle() {
  return started_ ? reinterpret_cast<void*>(thread_) : nullptr;
}

bool ThreadImpl::Join() {
  if (!started_)
    return false;
  if (!joined_)
    joined_ = uv_thread_join(&thread_) == 0;
  return joined_;
}

void ThreadImpl::Entry(void* self) {
  static_cast<ThreadImpl*>(self)->Run();
}

void ThreadImpl::Run() {
  ThreadLocal::SetThreadName(name_);
  // The function may destroy this object (then the thread detaches itself),
  // so nothing of it is touched once the function has been called.
  std::function<void(void*)> function = std::move(function_);
  void* argument = argument_;
  if (!function) {
    XQT_LOG(1) << "thread " << name_ << " has no function to run";
    return;
  }
  function(argument);
}

std::unique_ptr<Thread> CreateThread(std::function<void(void*)> function, void* argument,
                                     const std::string& name) {
  auto thread = std::make_unique<ThreadImpl>(std::move(function), argument, name);
  thread->Start();
  return thread;
}

}  // namespace base::threading
