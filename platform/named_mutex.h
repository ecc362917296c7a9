// Named mutexes that other processes can see: a name is held while its
// holder's abstract Unix socket is open, and is gone with its holder (also
// when the holder dies).
#ifndef XQT_PLATFORM_NAMED_MUTEX_H_
#define XQT_PLATFORM_NAMED_MUTEX_H_

#include <cstddef>
#include <memory>
#include <string>

namespace xqt::platform {

// The longest name; longer ones are refused (UV_ENAMETOOLONG, or false).
constexpr size_t kMaxNamedMutexNameLength = 96;

// Holds one name for its lifetime. Any thread.
class NamedMutex {
 public:
  // Takes the name: null with UV_EEXIST in `error` when someone holds it,
  // UV_EINVAL for an empty name, UV_ENAMETOOLONG for one that is too long.
  static std::unique_ptr<NamedMutex> Create(const std::string& name, int* error);

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

 private:
  explicit NamedMutex(int fd) : fd_(fd) {}
  int fd_;
};

// Whether some process holds the name. Asking does not take the name.
bool NamedMutexExists(const std::string& name);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_NAMED_MUTEX_H_
