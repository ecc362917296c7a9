/*
 * Lists /proc/self/task anew for each call and reads each thread's comm; counting compares those
 * names.
 */
#include "tests/support/thread_names.h"

#include <dirent.h>

#include <fstream>

namespace xqt::testing {

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.')
        continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      // getline drops comm's trailing newline, which would defeat the == in CountThreadsNamed.
      std::getline(comm, name);
      names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

int CountThreadsNamed(const std::string& name) {
  int count = 0;
  // Whole names must match, so a `name` over 15 bytes counts 0.
  for (const std::string& each : ThreadNames())
    count += each == name ? 1 : 0;
  return count;
}

}  // namespace xqt::testing
