// Child processes started on an event-loop looper.
//
//   auto request = std::make_unique<base::processing::Process::Request>();
//   request->path = "/usr/bin/convert";
//   request->args = {"convert", "in.png", "out.jpg"};
//   auto child = base::processing::CreateSubProcess(std::move(request), io_looper,
//                                                   main_looper, &delegate);
#ifndef XQT_PROCESSING_PROCESS_H_
#define XQT_PROCESSING_PROCESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::processing {

// One child process. It is started at once by CreateSubProcess; its start
// and its exit are told to the delegate on the callback looper. Releasing
// the last reference stops the delegate calls (none runs once the
// destructor has returned) and closes the child's handle, but does not kill
// the child. A looper that shuts down closes the handle too. Any thread may
// call any operation.
class XQT_EXPORT Process {
 public:
  struct XQT_EXPORT Request {
    Request();
    Request(const Request& other);
    Request(Request&& other) noexcept;
    ~Request();
    Request& operator=(const Request& other);
    Request& operator=(Request&& other) noexcept;

    // The executable, as an absolute path: it is never looked up in PATH.
    std::string path;
    // A detached child starts in a new session and may outlive this
    // process.
    bool detached = false;
    // No meaning on Linux; kept for callers that set it.
    bool hide_window = false;
    // The whole argument vector, its first element included, handed to the
    // program as it is: never through a shell. Empty: the path alone. An
    // element of more than 131,071 bytes (Linux's limit) is refused with
    // UV_E2BIG, one holding a NUL byte with UV_EINVAL; so are such entries
    // of `env`.
    std::vector<std::string> args;
    // The environment, one "NAME=value" per element. Empty: the child
    // inherits this process's environment.
    std::vector<std::string> env;
  };

  class XQT_EXPORT Delegate {
   public:
    Delegate();
    Delegate(const Delegate& other);
    Delegate& operator=(const Delegate& other);
    virtual ~Delegate();

    // The start finished: 0, or the event loop's negative error code (such
    // as UV_ENOENT, UV_EINVAL for a path that is not absolute, UV_E2BIG for
    // an argument too long), after which no exit is told.
    virtual void OnProcessCreated(Process* process, int result) = 0;
    // The child ended: its exit code, or 128 + the signal for a child ended
    // by a signal (137 after Kill), as a shell reports it.
    virtual void OnProcessExited(Process* process, int64_t exit_status) = 0;
  };

  Process();
  Process(const Process& other);
  Process& operator=(const Process& other);
  virtual ~Process();

  // Sends the child SIGKILL. A child that has ended, or never started, is
  // not signalled (its id may belong to another process by then); that is
  // logged at level 4.
  virtual void Kill() = 0;
  // 24 lower-case hexadecimal characters, random, made with the object.
  virtual std::string GetToken() = 0;
};

// Starts `request`'s child on `looper`'s event loop (one of the loopers
// whose native handle is a loop; the calling thread's looper when null) and
// tells `delegate` on `callback_looper` (`looper` when null). Called on
// `looper`'s thread, the child has started when it returns. Without an
// event loop to run on, the failure is told at once. A null request is one
// with every default (and so fails: it has no path).
XQT_EXPORT std::shared_ptr<Process> CreateSubProcess(
    std::unique_ptr<Process::Request> request,
    std::shared_ptr<base::threading::Looper> looper,
    std::shared_ptr<base::threading::Looper> callback_looper,
    Process::Delegate* delegate);

}  // namespace base::processing

#endif  // XQT_PROCESSING_PROCESS_H_
