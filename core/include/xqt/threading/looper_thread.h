// The process-wide loopers and the threads that own loopers.
#ifndef XQT_THREADING_LOOPER_THREAD_H_
#define XQT_THREADING_LOOPER_THREAD_H_

#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::threading {

class Watchdog;

// A thread that owns a looper, and the static entry to the five process-wide
// loopers: 1 main (the calling thread's window looper), 2 io, 3 worker,
// 4 file, 5 isolate worker (which may not post to the main looper), plus the
// watchdog's own looper.
//
// InitializeLoopers and UnInitializeLoopers are called on the application's
// user-interface thread; every other static operation may be called from
// any thread. Without loopers every id yields the empty looper, which drops
// what it is given.
class XQT_EXPORT LooperThread {
 public:
  LooperThread() = default;
  LooperThread(const LooperThread&) = default;
  LooperThread& operator=(const LooperThread&) = default;
  virtual ~LooperThread();

  virtual void* NativeHandle() const = 0;
  virtual void Join() = 0;
  // The thread's id in decimal, as log lines carry it.
  virtual std::string ThreadId() const = 0;
  virtual std::shared_ptr<Looper> GetLooper() const = 0;

  // Makes the calling thread looper 1 and starts the threads prefix + ".io",
  // ".worker", ".file", ".isolatework" and ".watchdog"; returns once all
  // their loopers exist. A second call while loopers exist is a logged no-op.
  static void InitializeLoopers(const std::string& prefix);
  // Quits every looper and joins the threads. Refused (logged) on any
  // thread but the one that called InitializeLoopers. Loopers held elsewhere
  // refuse posts from then on; InitializeLoopers may be called again.
  static void UnInitializeLoopers();

  // Never null: the empty looper for unknown ids or without loopers.
  static std::shared_ptr<Looper> LooperById(int id);
  static std::shared_ptr<Looper> MainLooper();
  static std::shared_ptr<Looper> IOLooper();
  static std::shared_ptr<Looper> WorkerLooper();
  static std::shared_ptr<Looper> FileLooper();
  static std::shared_ptr<Looper> IsolateWorkerLooper();
  // The record of id 1..5, or null.
  static const LooperThread* LooperThreadById(int id);
  // The smallest id of the looper, or 0.
  static int IdFromLooper(std::shared_ptr<Looper> looper);

  // The calling thread's looper; empty (not the empty looper) without one.
  static std::shared_ptr<Looper> CurrentLooper();
  static bool IsCurrentLooper(std::shared_ptr<Looper> looper);
  static bool IsInitializedForCurrentThread();
  // Gives the calling thread a window looper named "main" of its own, driven
  // by the thread's message pump, unless it has a looper already.
  static void EnsureInitializedForCurrentThread();

  static std::shared_ptr<Watchdog> GetWatchdog();
  // Runs an empty task on each of loopers 1 to 5, so each wakes once.
  static void WakeupLooper();
};

}  // namespace base::threading

#endif  // XQT_THREADING_LOOPER_THREAD_H_
