// A connectivity source that tests drive, installed through the library's
// connectivity source factory seam.
#ifndef XQT_TESTS_SUPPORT_PLATFORM_FAKE_CONNECTIVITY_SOURCE_H_
#define XQT_TESTS_SUPPORT_PLATFORM_FAKE_CONNECTIVITY_SOURCE_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/connectivity_source.h"

namespace xqt::testing {

// The test's handle on the fakes it installs. Fire() runs the change
// callback of the started fake on the calling thread, from any thread; Stop
// waits for a running Fire to finish and later Fires do nothing. The fake
// records whether it was freed while still started.
class FakeConnectivityController {
 public:
  FakeConnectivityController() = default;
  FakeConnectivityController(const FakeConnectivityController&) = delete;
  FakeConnectivityController& operator=(const FakeConnectivityController&) = delete;

  // Installs a factory that makes fakes driven by `controller`.
  static void Install(const std::shared_ptr<FakeConnectivityController>& controller);
  static void Uninstall();

  // What IsConnected answers (nullopt: cannot be told).
  void SetConnected(std::optional<bool> connected);
  // What Connectivity answers; nullopt (cannot be told) until set.
  void SetConnectivity(std::optional<int32_t> flags);
  // How often Connectivity was asked.
  int connectivity_asked() const;
  // Sets the answer and fires; true when a started fake was called.
  bool Change(std::optional<bool> connected);
  bool Fire();

  bool started() const;
  int sources_made() const;
  int sources_freed() const;
  int freed_while_started() const;
  bool refuse_start = false;  // set before the fake is made

 private:
  friend class FakeConnectivitySource;
  mutable std::mutex lock_;
  std::condition_variable idle_;
  platform::ConnectivitySource::ChangeCallback on_change_;
  bool firing_ = false;
  std::optional<bool> connected_ = true;
  std::optional<int32_t> connectivity_;
  int connectivity_asked_ = 0;
  int made_ = 0;
  int freed_ = 0;
  int freed_while_started_ = 0;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_PLATFORM_FAKE_CONNECTIVITY_SOURCE_H_
