// Records every open of the settings store for the scope of a test.
#ifndef XQT_TESTS_SUPPORT_PLATFORM_SETTINGS_OPEN_RECORDER_H_
#define XQT_TESTS_SUPPORT_PLATFORM_SETTINGS_OPEN_RECORDER_H_

#include <mutex>
#include <string>
#include <vector>

#include "platform/settings_store.h"

namespace xqt::testing {

// Installed while it lives (it also empties the store at both ends); opens
// from any thread are recorded.
class SettingsOpenRecorder {
 public:
  struct Open {
    std::string path;
    platform::SettingsAccess access;
  };

  SettingsOpenRecorder();
  SettingsOpenRecorder(const SettingsOpenRecorder&) = delete;
  SettingsOpenRecorder& operator=(const SettingsOpenRecorder&) = delete;
  ~SettingsOpenRecorder();

  std::vector<Open> opens() const;
  // How many opens asked for more than reading.
  int writable_opens() const;

 private:
  mutable std::mutex lock_;
  std::vector<Open> opens_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_PLATFORM_SETTINGS_OPEN_RECORDER_H_
