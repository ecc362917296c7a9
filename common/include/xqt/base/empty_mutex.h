// A mutex that does nothing, for state holders used on one thread only.
#ifndef XQT_BASE_EMPTY_MUTEX_H_
#define XQT_BASE_EMPTY_MUTEX_H_

namespace base {

// Meets the standard Lockable requirements (lock, try_lock, unlock), so
// std::lock_guard, std::unique_lock and std::scoped_lock accept it. Never
// blocks, even when "locked" repeatedly on the same thread.
class empty_mutex {
 public:
  constexpr empty_mutex() noexcept = default;
  empty_mutex(const empty_mutex&) = delete;
  empty_mutex& operator=(const empty_mutex&) = delete;

  void lock() noexcept {}
  bool try_lock() noexcept { return true; }
  void unlock() noexcept {}
};

}  // namespace base

#endif  // XQT_BASE_EMPTY_MUTEX_H_
