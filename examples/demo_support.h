// What the demo's steps share: the printed report, a scratch directory, a
// bounded wait on the main looper, and the steps kept in files of their own.
#ifndef XQT_EXAMPLES_DEMO_SUPPORT_H_
#define XQT_EXAMPLES_DEMO_SUPPORT_H_

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "xqt/future.h"
#include "xqt/threading/looper.h"
#include "xqt/threading/message_pump.h"

namespace demo {

using Clock = std::chrono::steady_clock;

// Prints one report line; main thread only.
void Say(const std::string& line);

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory under /tmp, removed with its files when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/xqt_demo_XXXXXX";
    if (mkdtemp(name))
      path_ = name;
  }
  ~ScratchDir() {
    if (path_.empty())
      return;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
          unlink((path_ + "/" + name).c_str());
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Pumps the main thread's messages until `future` is answered (its value) or
// its time-out of timeout_ms passes (nothing). Main thread only.
template <typename T>
std::optional<T> AwaitOnMain(base::future::FutureBase<T>& future,
                             const std::shared_ptr<base::threading::Looper>& main_looper,
                             uint64_t timeout_ms) {
  auto result = std::make_shared<std::optional<T>>();
  future.Then([result](T value) { *result = std::move(value); }, main_looper, timeout_ms);
  // The future's time-out ends the wait; the deadline only guards it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms + 5000);
  while (!*result && future.state() != base::future::kFutureStateTimedOut &&
         Clock::now() < deadline)
    base::threading::PumpOneMessage(50);
  return *result;
}

// Runs a last task on `looper` and waits (at most 5 s) until it has: what
// was posted there before has run. Main thread only.
inline bool Drain(const std::shared_ptr<base::threading::Looper>& looper,
                  const std::shared_ptr<base::threading::Looper>& main_looper) {
  base::future::PromiseBase<bool> drained;
  auto future = drained.GetFuture();
  looper->PostRunnable([drained]() mutable { drained.SetValue(true); }, 0);
  return AwaitOnMain(future, main_looper, 5000).has_value();
}

// Step 6: a page and a file from the demo's own HTTP server (the page from
// `page_url` instead when it is not empty). False, with the reason printed,
// on any failure.
bool RunHttpStep(const std::shared_ptr<base::threading::Looper>& main_looper,
                 const std::string& page_url);

}  // namespace demo

#endif  // XQT_EXAMPLES_DEMO_SUPPORT_H_
