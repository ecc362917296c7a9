// The names of this process's threads, as the kernel keeps them.
#ifndef XQT_TESTS_SUPPORT_THREAD_NAMES_H_
#define XQT_TESTS_SUPPORT_THREAD_NAMES_H_

#include <string>
#include <vector>

namespace xqt::testing {

// One name per thread (the kernel keeps 15 bytes of each), read from
// /proc/self/task at the call.
std::vector<std::string> ThreadNames();

// How many threads are named `name` now.
int CountThreadsNamed(const std::string& name);

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_THREAD_NAMES_H_
