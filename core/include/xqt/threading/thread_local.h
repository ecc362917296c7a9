// Per-thread values by string key, and thread naming.
#ifndef XQT_THREADING_THREAD_LOCAL_H_
#define XQT_THREADING_THREAD_LOCAL_H_

#include <functional>
#include <string>

#include "xqt/export.h"

namespace base::threading {

// ThreadLocal gives each thread its own map from string keys to untyped
// values, each stored with the function that frees it. Every operation acts
// on the calling thread's map only and takes no lock.
//
// A thread's map is not freed when the thread ends: a thread that made one
// calls UnInitializedForCurrentThread before it ends (looper threads do).
class XQT_EXPORT ThreadLocal {
 public:
  using Deleter = std::function<void(void*)>;

  ThreadLocal() = default;
  ThreadLocal(const ThreadLocal&) = default;
  ThreadLocal& operator=(const ThreadLocal&) = default;
  virtual ~ThreadLocal();

  // Makes the calling thread's empty map if it has none.
  static void EnsureInitializedForCurrentThread();
  static bool IsInitializedForCurrentThread();

  // The stored value, or null when there is no map or no such key.
  static void* GetValue(const std::string& key);

  // Stores {value, deleter} under key; an entry already there is destroyed
  // (its own deleter runs on its own value). Without a map nothing is stored
  // and the deleter runs on `value` at once, so the value never leaks.
  static void SetValue(const std::string& key, void* value, Deleter deleter);

  // False when there is no map or no such key; otherwise the entry's deleter
  // runs and the result is true.
  static bool RemoveValue(const std::string& key);

  // Destroys every entry (each deleter runs once) and frees the map. A
  // deleter may use the store while this runs: values it reads are still
  // there, and values it sets are destroyed as well.
  static void UnInitializedForCurrentThread();

  // Names the calling thread for debuggers and system tools; the system may
  // keep only the first 15 bytes. An empty name does nothing.
  static void SetThreadName(const std::string& name);
};

}  // namespace base::threading

#endif  // XQT_THREADING_THREAD_LOCAL_H_
