// The implementation behind a Process.
#ifndef XQT_CORE_PROCESSING_PROCESS_IMPL_H_
#define XQT_CORE_PROCESSING_PROCESS_IMPL_H_

#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/threading/uv_handle.h"
#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/base/thread_annotations.h"
#include "xqt/processing/process.h"

namespace base::processing {

// ProcessImpl spawns, kills and closes its child's process handle on the
// looper's loop; the open handle holds a strong reference to it until its
// close callback. Delegate calls run on the callback looper under the
// recursive delegate lock, which ClearDelegate also takes, so none runs
// once ClearDelegate has returned. The handle and the exit flag are looper
// thread only; the token and the arguments never change after
// construction.
class ProcessImpl : public base::support_weak_shared_from_this<ProcessImpl> {
 public:
  ProcessImpl(Process::Request request,
              std::shared_ptr<base::threading::Looper> looper,
              std::shared_ptr<base::threading::Looper> callback_looper,
              Process::Delegate* delegate,
              Process* process);
  ~ProcessImpl();

  // Starts the child on the looper (at once when called there).
  void Start();
  void Kill();
  void ClearDelegate();
  // Closes the handle on the looper; the child goes on.
  void Close();
  const std::string& token() const { return token_; }

 private:
  using Handle = base::threading::UvHandle<uv_process_t, std::shared_ptr<ProcessImpl>>;

  void DoCreateProcess();
  void DoKillProcess();
  void DoClose();
  // Runs `call` with the delegate on the callback looper; on the calling
  // thread when that looper takes no task.
  void Tell(std::function<void(Process::Delegate*, Process*)> call);
  static void OnExit(uv_process_t* handle, int64_t exit_status, int term_signal);
  static void OnHandleClosed(Handle* handle);

  const std::shared_ptr<base::threading::Looper> looper_;
  const std::shared_ptr<base::threading::Looper> callback_looper_;
  Process* const process_;
  const std::string token_;
  const std::string path_;
  const bool detached_;
  const std::vector<std::string> args_;
  const std::vector<std::string> env_;
  Handle* handle_ = nullptr;  // looper thread only; null before the spawn and after the close
  bool exited_ = false;       // looper thread only
  base::RecursiveMutex delegate_lock_;
  Process::Delegate* delegate_ XQT_GUARDED_BY(delegate_lock_);
};

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_PROCESS_IMPL_H_
