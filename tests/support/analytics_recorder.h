// A reporter that keeps the analytics events it is handed, for tests.
#ifndef XQT_TESTS_SUPPORT_ANALYTICS_RECORDER_H_
#define XQT_TESTS_SUPPORT_ANALYTICS_RECORDER_H_

#include <memory>
#include <string>
#include <vector>

#include "xqt/analyser/analytics.h"
#include "xqt/base/mutex.h"
#include "xqt/base/thread_annotations.h"

namespace xqt::testing {

struct AnalyticsEvent {
  std::string name;
  base::analytics::Properties properties;
  // The property `key`, empty when absent.
  std::string Get(const std::string& key) const;
};

// Records every ordinary event (name and properties). Events() waits until
// the file looper has run everything handed to it before the call, so the
// loopers must be running and it must not be called on the file looper.
class AnalyticsRecorder : public base::analytics::Analyser {
 public:
  // Installs a new recorder as the first reporter with its switch on.
  static std::shared_ptr<AnalyticsRecorder> Install();
  // Removes the first reporter (call before the loopers stop).
  static void Uninstall();

  std::vector<AnalyticsEvent> Events() const;
  // The events named `name`.
  std::vector<AnalyticsEvent> Named(const std::string& name) const;

  void OnInitialized() override {}
  void SetUserId(const std::string&) override {}
  void SetSessionId(const std::string&) override {}
  void SetVipLevel(const std::string&) override {}
  void SetAppId(const std::string&) override {}
  void SetClientIP(const std::string&) override {}
  void LogEventWithCommonParams(const std::string&,
                                const base::analytics::Properties&,
                                const base::analytics::Properties&,
                                bool) override {}
  void LogEventWithProperties(const std::string& name,
                              const base::analytics::Properties& properties) override;
  void LogQualityEventWithProperties(int64_t,
                                     const std::string&,
                                     const base::analytics::Properties&,
                                     const base::analytics::Properties&) override {}
  void SetDefaultParam(const base::analytics::Properties&,
                       const std::string&,
                       const std::string&,
                       bool) override {}
  void OnReportEnabled() override {}

 private:
  mutable base::Mutex lock_;
  std::vector<AnalyticsEvent> events_ XQT_GUARDED_BY(lock_);
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_ANALYTICS_RECORDER_H_
