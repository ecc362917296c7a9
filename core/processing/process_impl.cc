#include "core/processing/process_impl.h"

#include <csignal>
#include <utility>

#include "core/threading/event_loop_of.h"
#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/crypto.h"

namespace base::processing {
namespace {

// argv and envp as the loop wants them: pointers into `strings`, null at the
// end. Null for an empty list.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  if (strings.empty())
    return pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings)
    pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Linux refuses a longer argument or environment string at exec
// (MAX_ARG_STRLEN, its terminating NUL included); found here, before a fork.
constexpr size_t kMaxStringBytes = 131071;

// 0, or why the strings cannot reach the child as they are: a NUL byte would
// cut one short without a word.
int CheckStrings(const std::vector<std::string>& strings, const char* what) {
  for (const std::string& s : strings) {
    if (s.find('\0') != std::string::npos) {
      XQT_LOG(4) << "create process error:" << uv_err_name(UV_EINVAL) << " (a NUL byte in an "
                 << what << ")";
      return UV_EINVAL;
    }
    if (s.size() > kMaxStringBytes) {
      XQT_LOG(4) << "create process error:" << uv_err_name(UV_E2BIG) << " (an " << what << " of "
                 << s.size() << " bytes, more than " << kMaxStringBytes << ")";
      return UV_E2BIG;
    }
  }
  return 0;
}

std::vector<std::string> ArgsOf(const Process::Request& request) {
  if (request.args.empty())
    return {request.path};
  return request.args;
}

}  // namespace

ProcessImpl::ProcessImpl(Process::Request request,
                         std::shared_ptr<base::threading::Looper> looper,
                         std::shared_ptr<base::threading::Looper> callback_looper,
                         Process::Delegate* delegate,
                         Process* process)
    : looper_(std::move(looper)),
      callback_looper_(std::move(callback_looper)),
      process_(process),
      token_(util::crypto::RandomBytes(12)),
      path_(request.path),
      detached_(request.detached),
      args_(ArgsOf(request)),
      env_(std::move(request.env)),
      delegate_(delegate) {}

ProcessImpl::~ProcessImpl() = default;

void ProcessImpl::Start() {
  if (!base::threading::EventLoopOf(looper_, "sub-process")) {
    XQT_LOG(4) << "create process error:" << uv_err_name(UV_EINVAL) << " (no event loop)";
    Tell([](Process::Delegate* delegate, Process* process) {
      delegate->OnProcessCreated(process, UV_EINVAL);
    });
    return;
  }
  auto self = shared_from_this();
  looper_->Execute([self] { self->DoCreateProcess(); });
}

void ProcessImpl::Kill() {
  auto self = shared_from_this();
  looper_->Execute([self] { self->DoKillProcess(); });
}

void ProcessImpl::ClearDelegate() {
  base::MutexLock guard(delegate_lock_);
  delegate_ = nullptr;
}

void ProcessImpl::Close() {
  auto self = shared_from_this();
  looper_->Execute([self] { self->DoClose(); });
}

void ProcessImpl::DoCreateProcess() {
  XQT_DCHECK_CALLED_ON(looper_);
  int result = 0;
  // An absolute path only: a bare name would be searched for in PATH.
  if (path_.empty() || path_[0] != '/' || path_.find('\0') != std::string::npos) {
    XQT_LOG(4) << "create process error:" << uv_err_name(UV_EINVAL)
               << " (the path must be absolute: \"" << path_.c_str() << "\")";
    result = UV_EINVAL;
  } else if ((result = CheckStrings(args_, "argument")) != 0 ||
             (result = CheckStrings(env_, "environment entry")) != 0) {
    // Logged by the check.
  } else {
    std::vector<char*> argv = Pointers(args_);
    std::vector<char*> envp = Pointers(env_);
    uv_process_options_t options{};
    options.exit_cb = &OnExit;
    options.file = path_.c_str();
    options.args = argv.data();
    options.env = envp.empty() ? nullptr : envp.data();
    // No standard streams: the child's 0, 1 and 2 are /dev/null.
    options.flags = detached_ ? UV_PROCESS_DETACHED : 0;
    int spawned = 0;
    // A handle whose spawn failed is initialised all the same and must be
    // closed: it is opened either way and closed at once on failure.
    handle_ = Handle::Open(
        base::threading::EventLoopOf(looper_),
        [&](uv_loop_t* loop, uv_process_t* handle) {
          spawned = uv_spawn(loop, handle, &options);
          return 0;
        },
        shared_from_this(), &OnHandleClosed);
    if (spawned != 0 && handle_) {
      Handle* failed = std::exchange(handle_, nullptr);
      failed->Close();
    }
    result = spawned;
    if (result != 0)
      XQT_LOG(4) << "create process error:" << uv_err_name(result);
  }
  Tell([result](Process::Delegate* delegate, Process* process) {
    delegate->OnProcessCreated(process, result);
  });
}

void ProcessImpl::DoKillProcess() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!handle_)
    return;
  // Once reaped, the child's id may have been given to another process.
  if (exited_) {
    XQT_LOG(4) << "kill process:" << uv_err_name(UV_ESRCH);
    return;
  }
  int result = uv_process_kill(handle_->get(), SIGKILL);
  if (result != 0)
    XQT_LOG(4) << "kill process:" << uv_err_name(result);
}

void ProcessImpl::DoClose() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (Handle* handle = std::exchange(handle_, nullptr))
    handle->Close();
}

void ProcessImpl::Tell(std::function<void(Process::Delegate*, Process*)> call) {
  std::weak_ptr<ProcessImpl> weak = weak_from_this();
  std::function<void()> task = [weak, call] {
    if (auto self = weak.lock()) {
      base::MutexLock guard(self->delegate_lock_);
      if (self->delegate_)
        call(self->delegate_, self->process_);
    }
  };
  const std::shared_ptr<base::threading::Looper>& looper =
      callback_looper_ ? callback_looper_ : looper_;
  if (looper && looper->Execute(task) != 0)
    return;
  if (!looper || !base::threading::LooperThread::IsCurrentLooper(looper))
    task();
}

void ProcessImpl::OnExit(uv_process_t* handle, int64_t exit_status, int term_signal) {
  ProcessImpl* self = Handle::From(handle)->held().get();
  self->exited_ = true;
  // The loop reports a signalled child with status 0: a shell's 128 + the
  // signal keeps it from reading as a success.
  const int64_t status = term_signal != 0 ? 128 + term_signal : exit_status;
  self->Tell([status](Process::Delegate* delegate, Process* process) {
    delegate->OnProcessExited(process, status);
  });
}

void ProcessImpl::OnHandleClosed(Handle* handle) {
  // Closed by us or by a looper that shuts down: forget it either way.
  ProcessImpl* self = handle->held().get();
  if (self->handle_ == handle)
    self->handle_ = nullptr;
}

}  // namespace base::processing
