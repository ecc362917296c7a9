/*
 * Collects analytics events so that tests can read them back. Events reach the recorder by way of
 * the file looper, and each read drains that looper first, so a test sees what was handed over
 * before its call.
 */
#include "tests/support/analytics_recorder.h"

#include "tests/support/looper_fixture.h"
#include "xqt/threading/looper_thread.h"

namespace xqt::testing {

std::string AnalyticsEvent::Get(const std::string& key) const {
  auto found = properties.find(key);
  return found == properties.end() ? std::string() : found->second;
}

std::shared_ptr<AnalyticsRecorder> AnalyticsRecorder::Install() {
  auto recorder = std::make_shared<AnalyticsRecorder>();
  base::analytics::Initialize(recorder);
  base::analytics::SetOrvikLogEventReportEnable(true);
  return recorder;
}

void AnalyticsRecorder::Uninstall() {
  // The drain comes second, so that work already queued on the file looper has finished when this
  // returns.
  base::analytics::Uninitialize();
  DrainLooper(base::threading::LooperThread::FileLooper());
}

std::vector<AnalyticsEvent> AnalyticsRecorder::Events() const {
  // Drain before taking the lock: queued work may call LogEventWithProperties, which needs the
  // same lock, and the wait would not end.
  DrainLooper(base::threading::LooperThread::FileLooper());
  base::MutexLock hold(lock_);
  return events_;
}

std::vector<AnalyticsEvent> AnalyticsRecorder::Named(const std::string& name) const {
  std::vector<AnalyticsEvent> named;
  // Events() returns a copy, so moving out of it leaves the recorded events whole.
  for (AnalyticsEvent& event : Events()) {
    if (event.name == name)
      named.push_back(std::move(event));
  }
  return named;
}

void AnalyticsRecorder::LogEventWithProperties(const std::string& name,
                                               const base::analytics::Properties& properties) {
  base::MutexLock hold(lock_);
  events_.push_back({name, properties});
}

}  // namespace xqt::testing
