// The looper that every id yields while no loopers exist.
#ifndef XQT_CORE_THREADING_EMPTY_LOOPER_IMPL_H_
#define XQT_CORE_THREADING_EMPTY_LOOPER_IMPL_H_

#include <memory>

#include "xqt/threading/looper.h"

namespace base::threading {

// Drops whatever it is given: posts return 0, nothing ever runs.
class EmptyLooperImpl : public Looper {
 public:
  // The one shared instance.
  static std::shared_ptr<Looper> Instance();

  uint64_t Execute(std::function<void()> task) override;
  uint64_t PostRunnable(std::function<void()> task, int64_t delay_ms) override;
  bool RemoveMsg(uint64_t id) override;
  const char* Name() override;
  void* NativeHandle() override;
  void Run() override;
  void RunDueMessages() override;
  void Quit() override;
  bool IsIsolate() override;
  void SetWatchdog(std::shared_ptr<Watchdog> watchdog) override;
  uint64_t PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) override;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_EMPTY_LOOPER_IMPL_H_
