// Analytics events, forwarded to the reporters the application installs.
//
// The library talks to no analytics service: the application implements
// Analyser and installs up to two reporters. Every call below checks and logs
// on the caller's thread, then hands a task holding copies of its arguments
// to the file looper (looper 4), where all module state lives and where the
// reporters are called, in the order the calls were made. Calls made before
// the process-wide loopers exist are dropped.
#ifndef XQT_ANALYSER_ANALYTICS_H_
#define XQT_ANALYSER_ANALYTICS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"
#include "xqt/utils/string_helpers.h"

namespace base::analytics {

using Properties = std::map<std::string, std::string>;

// A reporter. Every operation is called on the file looper's thread.
class XQT_EXPORT Analyser : public base::support_weak_shared_from_this<Analyser> {
 public:
  Analyser() = default;
  Analyser(const Analyser&) = default;
  Analyser& operator=(const Analyser&) = default;
  virtual ~Analyser();

  // Right after the reporter is installed.
  virtual void OnInitialized() = 0;
  // First reporter.
  virtual void SetUserId(const std::string& user_id) = 0;
  virtual void SetSessionId(const std::string& session_id) = 0;
  virtual void SetVipLevel(const std::string& level) = 0;
  virtual void SetAppId(const std::string& app_id) = 0;
  // Second reporter.
  virtual void SetClientIP(const std::string& address) = 0;
  // Every event, second reporter; `orvik_enabled` is the first reporter's
  // switch.
  virtual void LogEventWithCommonParams(const std::string& event_name,
                                        const Properties& properties,
                                        const Properties& common_params,
                                        bool orvik_enabled) = 0;
  // Every event, first reporter.
  virtual void LogEventWithProperties(const std::string& event_name,
                                      const Properties& properties) = 0;
  // Every quality event, first reporter.
  virtual void LogQualityEventWithProperties(int64_t value,
                                             const std::string& event_name,
                                             const Properties& properties,
                                             const Properties& common_params) = 0;
  // SetDefaultParam, second reporter.
  virtual void SetDefaultParam(const Properties& all_params,
                               const std::string& key,
                               const std::string& value,
                               bool orvik_enabled) = 0;
  // SetTavrinLogEventReportEnable(true), second reporter.
  virtual void OnReportEnabled() = 0;
};

// Settings an application may keep for its reporters; the library never
// reads them.
struct XQT_EXPORT AnalyticsSettings {
  std::string app_id;
  std::string app_key;
  std::string app_version;
  std::string channel;
  std::string user_id;
  std::string session_id;
  std::string device_id;
  std::string device_name;
  std::string os_version;
  std::string report_url;
  std::string quality_report_url;
  std::string log_path;
  std::optional<bool> debug;
  std::string client_ip;
  std::string vip_level;
  std::optional<bool> encrypted;
  std::string region;
  std::string language;
};

// Installs the first / second reporter; refused (logged) when null or when
// one is installed already.
XQT_EXPORT void Initialize(std::shared_ptr<Analyser> analyser);
XQT_EXPORT void InitializeTavrinLogEventReport(std::shared_ptr<Analyser> analyser);
XQT_EXPORT void Uninitialize();
XQT_EXPORT void UninitializeTavrinLogEventReport();

// Switches for ordinary events of the first / second reporter (both off).
XQT_EXPORT void SetOrvikLogEventReportEnable(bool enable);
XQT_EXPORT void SetTavrinLogEventReportEnable(bool enable);

XQT_EXPORT void SetUserId(const std::string& user_id);
XQT_EXPORT void SetSessionId(const std::string& session_id);
XQT_EXPORT void SetVipLevel(const std::string& level);
XQT_EXPORT void SetAppId(const std::string& app_id);
XQT_EXPORT void SetClientIP(const std::string& address);

// A process-wide parameter merged into every event. The key "encrypted" with
// the value "1" turns on hashing of identifying values; any other value
// turns it off.
XQT_EXPORT void SetDefaultParam(const std::string& key, const std::string& value);

// Returns true for an event (name, properties) to drop it; empty removes it.
using SampleCheckInterceptor = std::function<bool(const std::string&, const Properties&)>;
XQT_EXPORT void SetSampleCheckInterceptor(SampleCheckInterceptor interceptor);

XQT_EXPORT void UpdateExprimentId(const std::string& experiment_id);
XQT_EXPORT void ActiveABTest(const std::string& experiment_id, const std::string& version);

XQT_EXPORT void LogEvent(const std::string& event_name);
XQT_EXPORT void LogEventWithProperty(const std::string& event_name,
                                     const std::string& key,
                                     const std::string& value);
XQT_EXPORT void LogEventWith2Properties(const std::string& event_name,
                                        const std::string& key1,
                                        const std::string& value1,
                                        const std::string& key2,
                                        const std::string& value2);
XQT_EXPORT void LogEventWithProperties(const std::string& event_name, Properties&& properties);
XQT_EXPORT void LogQualityEventWithProperties(const std::string& event_name,
                                              int64_t value,
                                              const Properties& properties);

namespace internal {

// Texts are taken as they are (a null character pointer as the empty text);
// other values are written in decimal or their stream form.
template <typename T>
std::string PropertyText(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_array_v<T>) {
    return std::string(value);
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    return value ? std::string(value) : std::string();
  } else if constexpr (std::is_convertible_v<const T&, std::string>) {
    return std::string(value);
  } else {
    return base::ToStringWithWidth(value, 0);
  }
}

}  // namespace internal

template <typename V1, typename V2>
void LogEventWith2Properties(const std::string& event_name,
                             const std::string& key1,
                             const V1& value1,
                             const std::string& key2,
                             const V2& value2) {
  LogEventWith2Properties(event_name, key1, internal::PropertyText(value1), key2,
                          internal::PropertyText(value2));
}

}  // namespace base::analytics

#endif  // XQT_ANALYSER_ANALYTICS_H_
