// Named operating-system threads.
#ifndef XQT_THREADING_THREAD_H_
#define XQT_THREADING_THREAD_H_

#include <functional>
#include <memory>
#include <string>

#include "xqt/export.h"

namespace base::threading {

// A named thread that runs one function with one argument.
//
// The thread starts inside CreateThread and is named before the function
// runs. Join and the destructor are called by the owner: the destructor joins
// a thread not yet joined, except on the thread itself, where it detaches
// instead (a thread cannot wait for itself).
class XQT_EXPORT Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = default;
  Thread& operator=(const Thread&) = default;
  virtual ~Thread();

  // The operating system's thread value; null when the thread never started.
  virtual void* NativeHandle() = 0;

  // Waits for the thread to end; true once it has been joined (at once when
  // joined before). False when the thread never started or cannot be joined.
  virtual bool Join() = 0;

  // The calling thread's kernel id in decimal, as log lines carry it.
  static std::string CurrentThreadId();
  // A value that denotes "the calling thread", the same on every thread.
  static void* CurrentThreadRaw();
  // Always 0.
  static unsigned int CurrentThreadPort();
};

// Starts a thread named `name` that calls function(argument). When the
// system cannot start it, the failure is logged at level 1 and the returned
// object reports it: NativeHandle is null and Join is false.
XQT_EXPORT std::unique_ptr<Thread> CreateThread(std::function<void(void*)> function,
                                                void* argument,
                                                const std::string& name);

}  // namespace base::threading

#endif  // XQT_THREADING_THREAD_H_
