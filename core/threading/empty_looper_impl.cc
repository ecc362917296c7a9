/*
 * Implements a looper that accepts every call and does nothing, so code that looks up a looper can
 * post to the result without a null check.
 */
#include "core/threading/empty_looper_impl.h"

#include "xqt/threading/message.h"
#include "xqt/threading/watchdog.h"

namespace base::threading {

std::shared_ptr<Looper> EmptyLooperImpl::Instance() {
  // Never freed, so it outlives every static that might still post to it.
  static auto* instance = new std::shared_ptr<Looper>(std::make_shared<EmptyLooperImpl>());
  return *instance;
}

// The 0 tells the caller that the task was not taken; ProcessImpl::Tell, for one, then runs its
// task itself.
uint64_t EmptyLooperImpl::Execute(std::function<void()>) {
  return 0;
}
uint64_t EmptyLooperImpl::PostRunnable(std::function<void()>, int64_t) {
  return 0;
}
bool EmptyLooperImpl::RemoveMsg(uint64_t) {
  return true;
}
const char* EmptyLooperImpl::Name() {
  return "empty";
}
void* EmptyLooperImpl::NativeHandle() {
  return nullptr;
}
void EmptyLooperImpl::Run() {}
void EmptyLooperImpl::RunDueMessages() {}
void EmptyLooperImpl::Quit() {}
bool EmptyLooperImpl::IsIsolate() {
  return false;
}
void EmptyLooperImpl::SetWatchdog(std::shared_ptr<Watchdog>) {}
uint64_t EmptyLooperImpl::PostMsg(std::shared_ptr<Message>, int64_t) {
  return 0;
}

}  // namespace base::threading
