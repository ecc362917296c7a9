// A power, lid and session event source that tests drive, installed through
// the library's system event source factory seam.
#ifndef XQT_TESTS_SUPPORT_PLATFORM_FAKE_SYSTEM_EVENT_SOURCE_H_
#define XQT_TESTS_SUPPORT_PLATFORM_FAKE_SYSTEM_EVENT_SOURCE_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system_event_source.h"

namespace xqt::testing {

// The test's handle on the fakes it installs. Each Fire runs the started
// fake's sink on the calling thread, from any thread, one at a time as a
// real source's thread gives them; Stop waits for a running Fire and later
// Fires do nothing (they return false).
class FakeSystemEvents {
 public:
  FakeSystemEvents() = default;
  FakeSystemEvents(const FakeSystemEvents&) = delete;
  FakeSystemEvents& operator=(const FakeSystemEvents&) = delete;

  static void Install(const std::shared_ptr<FakeSystemEvents>& events);
  static void Uninstall();

  bool Fire(const platform::SystemNotice& notice);
  bool Sleep();
  bool Wake();
  bool Lid(bool open);
  bool Session(platform::SessionCode code);

  bool started() const;
  int sources_made() const;
  bool refuse_start = false;  // set before the fake is made

 private:
  friend class FakeSystemEventSource;
  mutable std::mutex lock_;
  std::condition_variable idle_;
  platform::SystemEventSource::Sink sink_;
  bool firing_ = false;
  int made_ = 0;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_PLATFORM_FAKE_SYSTEM_EVENT_SOURCE_H_
