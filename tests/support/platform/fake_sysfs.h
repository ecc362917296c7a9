// A scratch sysfs tree that the hardware facts read instead of /sys while
// it lives.
#ifndef XQT_TESTS_SUPPORT_PLATFORM_FAKE_SYSFS_H_
#define XQT_TESTS_SUPPORT_PLATFORM_FAKE_SYSFS_H_

#include <string>

#include "tests/support/temp_dir.h"

namespace xqt::testing {

// Paths are relative to the tree's root (for example
// "class/power_supply/BAT0/capacity"). One thread at a time.
class FakeSysfs {
 public:
  FakeSysfs();
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;
  ~FakeSysfs();

  // Writes the file, making the directories above it.
  void Write(const std::string& path, const std::string& text);
  // Makes a directory (and those above it).
  void MakeDirectory(const std::string& path);
  // Makes `path` a symbolic link to `target`.
  void Link(const std::string& path, const std::string& target);
  // Removes `path` and everything below it.
  void Remove(const std::string& path);

 private:
  TempDir dir_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_PLATFORM_FAKE_SYSFS_H_
