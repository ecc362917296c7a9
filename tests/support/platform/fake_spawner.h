// A spawner that records what the library would start and starts nothing,
// installed through the library's spawner seam for the scope of a test.
#ifndef XQT_TESTS_SUPPORT_PLATFORM_FAKE_SPAWNER_H_
#define XQT_TESTS_SUPPORT_PLATFORM_FAKE_SPAWNER_H_

#include <mutex>
#include <vector>

#include "platform/process.h"

namespace xqt::testing {

// Installed while it lives; any thread may spawn through it.
class FakeSpawner {
 public:
  FakeSpawner();
  FakeSpawner(const FakeSpawner&) = delete;
  FakeSpawner& operator=(const FakeSpawner&) = delete;
  ~FakeSpawner();

  std::vector<platform::SpawnCommand> commands() const;
  // What every spawn answers from now on (0 by default).
  void set_result(int result);

 private:
  mutable std::mutex lock_;
  std::vector<platform::SpawnCommand> commands_;
  int result_ = 0;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_PLATFORM_FAKE_SPAWNER_H_
