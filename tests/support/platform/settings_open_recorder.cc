/*
 * Notes the path and access of each settings open through an observer. The observer is set after
 * the first reset and removed before the last, so opens made by the resets are not counted.
 */
#include "tests/support/platform/settings_open_recorder.h"

namespace xqt::testing {

SettingsOpenRecorder::SettingsOpenRecorder() {
  platform::ResetSettings();
  platform::SetSettingsOpenObserverForTesting(
      [this](const std::string& path, platform::SettingsAccess access) {
        std::lock_guard<std::mutex> guard(lock_);
        opens_.push_back({path, access});
      });
}

SettingsOpenRecorder::~SettingsOpenRecorder() {
  platform::SetSettingsOpenObserverForTesting(nullptr);
  platform::ResetSettings();
}

std::vector<SettingsOpenRecorder::Open> SettingsOpenRecorder::opens() const {
  std::lock_guard<std::mutex> guard(lock_);
  return opens_;
}

int SettingsOpenRecorder::writable_opens() const {
  std::lock_guard<std::mutex> guard(lock_);
  int count = 0;
  for (const Open& open : opens_)
    count += open.access != platform::SettingsAccess::kRead;
  return count;
}

}  // namespace xqt::testing
