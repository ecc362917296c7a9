// Weak references to self for objects owned by shared pointers.
#ifndef XQT_BASE_SUPPORT_WEAK_SHARED_FROM_THIS_H_
#define XQT_BASE_SUPPORT_WEAK_SHARED_FROM_THIS_H_

#include <memory>

namespace base {

// Adds weak_from_this() to std::enable_shared_from_this. Posted work carries
// the weak reference and does nothing once the object is gone.
//
// weak_from_this() throws std::bad_weak_ptr when the object is not currently
// owned by a shared pointer (inside its constructor or destructor, or when
// made with plain new), so it is called only from methods of owned objects.
// Copying leaves the copy unowned, as the standard base does.
template <typename T>
class support_weak_shared_from_this : public std::enable_shared_from_this<T> {
 public:
  support_weak_shared_from_this() = default;
  support_weak_shared_from_this(const support_weak_shared_from_this&) = default;
  support_weak_shared_from_this& operator=(const support_weak_shared_from_this&) = default;

  std::weak_ptr<T> weak_from_this() { return this->shared_from_this(); }
  std::weak_ptr<const T> weak_from_this() const { return this->shared_from_this(); }

 protected:
  ~support_weak_shared_from_this() = default;
};

}  // namespace base

#endif  // XQT_BASE_SUPPORT_WEAK_SHARED_FROM_THIS_H_
