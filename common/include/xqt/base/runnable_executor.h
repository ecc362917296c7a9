// Something that runs tasks: now, or later on its own thread.
#ifndef XQT_BASE_RUNNABLE_EXECUTOR_H_
#define XQT_BASE_RUNNABLE_EXECUTOR_H_

#include <cstdint>
#include <functional>

#include "xqt/export.h"

namespace base {

// An executor of tasks (a looper, normally). Any thread may call any
// operation. Ids are unique within one executor; 0 means the post was
// refused or the task already ran.
class XQT_EXPORT RunnableExecutor {
 public:
  RunnableExecutor() = default;
  RunnableExecutor(const RunnableExecutor&) = default;
  RunnableExecutor& operator=(const RunnableExecutor&) = default;
  virtual ~RunnableExecutor();

  // Runs the task at once when called on the executor's own thread (and
  // returns 0); otherwise posts it with no delay and returns its id.
  virtual uint64_t Execute(std::function<void()> task) = 0;

  // Runs the task on the executor's thread after `delay_ms` milliseconds.
  virtual uint64_t PostRunnable(std::function<void()> task, int64_t delay_ms) = 0;

  // Removes a pending task by id; true when one was removed.
  virtual bool RemoveMsg(uint64_t id) = 0;
};

}  // namespace base

#endif  // XQT_BASE_RUNNABLE_EXECUTOR_H_
