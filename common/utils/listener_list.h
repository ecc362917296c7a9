// An ordered list of listeners that may change while it is being told.
#ifndef XQT_COMMON_UTILS_LISTENER_LIST_H_
#define XQT_COMMON_UTILS_LISTENER_LIST_H_

#include <algorithm>
#include <cstddef>
#include <vector>

#include "xqt/base/mutex.h"

namespace util {

// Listeners are raw pointers kept in registration order, at most once each.
// ForEach calls them with the list's recursive lock held, so an Add or
// Remove from another thread waits for the walk: once Remove has returned,
// the listener is not called again. From inside a call (the same thread) a
// Remove takes effect at once (a removed listener that was not yet reached
// is skipped) and an Add is not reached by the walk under way, as if the
// walk went over a copy taken when it began. Walks may nest. Any thread.
//
// A listener must not wait for another thread that is adding or removing
// listeners of the same list: that thread waits for the walk.
template <typename T>
class ListenerList {
 public:
  ListenerList() = default;
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;

  // False for null and for a listener already listed.
  bool Add(T* listener) {
    if (!listener)
      return false;
    base::MutexLock guard(lock_);
    if (std::find(items_.begin(), items_.end(), listener) != items_.end())
      return false;
    items_.push_back(listener);
    return true;
  }

  // False when the listener is not listed.
  bool Remove(T* listener) {
    base::MutexLock guard(lock_);
    auto found = std::find(items_.begin(), items_.end(), listener);
    if (found == items_.end())
      return false;
    std::ptrdiff_t position = found - items_.begin();
    items_.erase(found);
    for (Walk* walk : walks_) {
      if (position < walk->end)
        --walk->end;
      if (position < walk->next)
        --walk->next;
    }
    return true;
  }

  void Clear() {
    base::MutexLock guard(lock_);
    items_.clear();
    for (Walk* walk : walks_)
      walk->end = walk->next = 0;
  }

  bool Contains(T* listener) const {
    base::MutexLock guard(lock_);
    return std::find(items_.begin(), items_.end(), listener) != items_.end();
  }

  size_t size() const {
    base::MutexLock guard(lock_);
    return items_.size();
  }

  // Calls `call(listener)` on every listener in order.
  template <typename F>
  void ForEach(F&& call) XQT_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock guard(lock_);
    Walk walk{0, static_cast<std::ptrdiff_t>(items_.size())};
    walks_.push_back(&walk);
    while (walk.next < walk.end) {
      T* listener = items_[static_cast<size_t>(walk.next)];
      ++walk.next;
      call(listener);
    }
    walks_.erase(std::find(walks_.begin(), walks_.end(), &walk));
  }

 private:
  struct Walk {
    std::ptrdiff_t next;  // the index called next
    std::ptrdiff_t end;   // one past the last index this walk reaches
  };

  mutable base::RecursiveMutex lock_;
  std::vector<T*> items_ XQT_GUARDED_BY(lock_);
  std::vector<Walk*> walks_ XQT_GUARDED_BY(lock_);
};

}  // namespace util

#endif  // XQT_COMMON_UTILS_LISTENER_LIST_H_
