// The library's main road as far as it stands: log lines from named threads
// into the hour's log file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "xqt/log/logger.h"
#include "xqt/log/logging.h"
#include "xqt/threading/thread.h"

int main() {
  char dir_template[] = "/tmp/xqt-demo-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) {
    std::perror("mkdtemp");
    return 1;
  }
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(dir);
  XQT_LOG(6) << "demo started, log directory " << dir;

  std::vector<std::unique_ptr<base::threading::Thread>> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(base::threading::CreateThread(
        [](void* arg) {
          int index = static_cast<int>(reinterpret_cast<intptr_t>(arg));
          XQT_LOG(6) << "hello from worker " << index << " (thread "
                     << base::threading::Thread::CurrentThreadId() << ")";
        },
        reinterpret_cast<void*>(static_cast<intptr_t>(i)), "demo.worker." + std::to_string(i)));
  }
  for (auto& thread : threads)
    thread->Join();
  XQT_LOG(6) << "demo finished";
  base::log::UnitializeLogger();

  std::string command = std::string("cat ") + dir + "/xqt_*.log";
  std::cout << "log file in " << dir << ":\n" << std::flush;
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
