// The key a database is encrypted with, derived from the caller's key.
#ifndef XQT_COMMON_DATABASE_DATABASE_KEY_H_
#define XQT_COMMON_DATABASE_DATABASE_KEY_H_

#include <string>

namespace base::database {

// The 32 lower-case hexadecimal characters of MD5(key + device id), or no
// key at all when the caller's key is empty. Derived anew on every open and
// wiped when this goes; never copied, logged or kept. One thread.
class DatabaseKey {
 public:
  DatabaseKey(const std::string& key, const std::string& device_id);
  DatabaseKey(const DatabaseKey&) = delete;
  DatabaseKey& operator=(const DatabaseKey&) = delete;
  ~DatabaseKey();

  // Null when there is no key.
  const char* data() const { return present_ ? text_ : nullptr; }
  int size() const { return present_ ? kLength : 0; }

  // A key was asked for but could not be derived: nothing may be opened
  // without it.
  bool failed() const { return failed_; }

  // Overwrites the key with zeros; data() is null afterwards.
  void Wipe();

  static constexpr int kLength = 32;

 private:
  char text_[kLength + 1] = {};
  bool present_ = false;
  bool failed_ = false;
};

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_DATABASE_KEY_H_
