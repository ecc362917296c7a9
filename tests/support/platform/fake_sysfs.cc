/*
 * Builds a small file tree in a temporary directory and points the hardware facts at it; the
 * destructor body resets the root before dir_ is destroyed.
 */
#include "tests/support/platform/fake_sysfs.h"

#include <filesystem>

#include "platform/hardware_facts.h"

namespace xqt::testing {

FakeSysfs::FakeSysfs() {
  platform::SetSysfsRootForTesting(dir_.path());
}

FakeSysfs::~FakeSysfs() {
  platform::SetSysfsRootForTesting(std::string());
}

void FakeSysfs::Write(const std::string& path, const std::string& text) {
  // `path` must not start with a slash: joining an absolute path would drop the temporary root and
  // name the real file.
  std::filesystem::path full = std::filesystem::path(dir_.path()) / path;
  std::filesystem::create_directories(full.parent_path());
  WriteText(full.string(), text);
}

void FakeSysfs::MakeDirectory(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(dir_.path()) / path);
}

void FakeSysfs::Link(const std::string& path, const std::string& target) {
  std::filesystem::path full = std::filesystem::path(dir_.path()) / path;
  std::filesystem::create_directories(full.parent_path());
  // The target is stored as given and need not exist; a relative one is resolved from the link's
  // own directory, not from the tree's root. An existing `path` makes this throw.
  std::filesystem::create_symlink(target, full);
}

void FakeSysfs::Remove(const std::string& path) {
  std::filesystem::remove_all(std::filesystem::path(dir_.path()) / path);
}

}  // namespace xqt::testing
