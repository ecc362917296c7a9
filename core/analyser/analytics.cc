/*
 * Passes analytics events, ids and default parameters from the application to up to two reporters,
 * each with its own switch for ordinary events. Public functions run on the caller's thread and
 * hand a task to the file looper, where ModuleState is read and changed, so no lock guards it.
 * What callers' threads need at once sits outside it: atomic flags, and the experiment ids under a
 * mutex. An ordinary event passes the sampling interceptor, is stamped, joined with the defaults
 * and, in encrypted mode, has its identifying values hidden. Install first: defaults and
 * experiment ids given earlier are dropped.
 */
#include "xqt/analyser/analytics.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "core/analyser/analytics_privacy.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/crypto.h"
#include "xqt/utils/time_utils.h"

namespace base::analytics {
namespace {

constexpr char kReportIdKey[] = "unique_report_id";
constexpr char kTimestampKey[] = "log_timestamp";
constexpr char kEncryptedKey[] = "encrypted";
constexpr char kExperimentListKey[] = "expriment_id_list";

// Touched only by tasks on the file looper.
struct ModuleState {
  std::shared_ptr<Analyser> analyser;        // first reporter
  std::shared_ptr<Analyser> event_reporter;  // second reporter
  // Both switches start off, so ordinary events reach no reporter until one is turned on; quality
  // events do not look at them.
  bool orvik_enabled = false;
  bool tavrin_enabled = false;
  std::unique_ptr<Properties> defaults;  // from the first install to the first uninstall
  SampleCheckInterceptor interceptor;
};

// Allocated once and never freed, so a task that runs while static objects are being destroyed
// still finds the state.
ModuleState& State() {
  static ModuleState* const state = new ModuleState();
  return *state;
}

// Read on callers' threads.
std::atomic<bool> g_encrypted{false};
std::atomic<bool> g_analyser_installed{false};
std::atomic<bool> g_reporter_installed{false};

// The experiment ids live as long as the defaults; UpdateExprimentId works on
// them from the caller's thread.
std::mutex g_experiments_mutex;
std::unique_ptr<std::vector<std::string>> g_experiments;

void OnFileLooper(std::function<void()> task) {
  threading::LooperThread::FileLooper()->Execute(std::move(task));
}

void HideIfEncrypted(Properties& properties) {
  if (g_encrypted.load())
    HideIdentifyingValues(properties);
}

// What a log line may show of `properties`: never identifying values in the
// clear, whatever the mode.
void MaskForLog(Properties& properties) {
  MaskIdentifyingValuesForLog(properties, g_encrypted.load());
}

// Defaults replace the target's own values; identifying values are hidden
// whether or not defaults exist.
void AddDefaults(Properties& target) {
  const ModuleState& state = State();
  if (state.defaults) {
    for (const auto& [key, value] : *state.defaults)
      target[key] = value;
  }
  HideIfEncrypted(target);
}

Properties CommonParams() {
  Properties common;
  if (State().defaults)
    AddDefaults(common);
  return common;
}

// A true answer from the interceptor drops the event; with no interceptor set nothing is dropped.
bool Sampled(const std::string& name, const Properties& properties) {
  const ModuleState& state = State();
  return state.interceptor && state.interceptor(name, properties);
}

std::string NewReportId() {
  return util::crypto::RandomBytes(16);
}

std::string NowText() {
  return std::to_string(util::time::GetServerTimestampMsec(util::time::kClockTypeSteady));
}

// Both reporters get the same report id and timestamp, so their records can be matched, but the
// defaults reach them differently. With property level=3 and default level=5, the first reporter
// receives one map holding level=5; the second receives level=3 in the event's map and level=5 in
// the separate common map.
void ReportEvent(const std::string& name, const Properties& properties) {
  if (Sampled(name, properties))
    return;
  XQT_LOG(6) << "LogEvent event_name [" << name << "]";
  Properties shown = properties;
  MaskForLog(shown);
  for (const auto& [key, value] : shown)
    XQT_LOG(7) << "LogEvent key [" << key << "], value [" << value << "]";

  ModuleState& state = State();
  const std::string report_id = NewReportId();
  const std::string timestamp = NowText();
  if (state.orvik_enabled && state.analyser) {
    Properties copy = properties;
    copy[kReportIdKey] = report_id;
    copy[kTimestampKey] = timestamp;
    // Merged last, so a default named like the report id or the timestamp replaces the one just
    // written.
    AddDefaults(copy);
    state.analyser->LogEventWithProperties(name, copy);
  }
  if (state.tavrin_enabled && state.event_reporter) {
    Properties common = CommonParams();
    Properties copy = properties;
    copy[kReportIdKey] = report_id;
    copy[kTimestampKey] = timestamp;
    HideIfEncrypted(copy);
    state.event_reporter->LogEventWithCommonParams(name, copy, common, state.orvik_enabled);
  }
}

void ReportQualityEvent(const std::string& name, int64_t value, const Properties& properties) {
  if (Sampled(name, properties))
    return;
  XQT_LOG(6) << "[JOL REPORT] [" << name << "]";
  ModuleState& state = State();
  Properties common;
  // Without defaults `common` stays empty, with no report id or timestamp either. With them, the
  // report id is written before the defaults, which can replace it, and the timestamp after, so it
  // wins over a default of that name.
  if (state.defaults) {
    common[kReportIdKey] = NewReportId();
    for (const auto& [key, v] : *state.defaults)
      common[key] = v;
    common[kTimestampKey] = NowText();
    HideIfEncrypted(common);
  }
  if (state.analyser)
    state.analyser->LogQualityEventWithProperties(value, name, properties, common);
}

// Runs in each install task but creates only what is absent, so installing the second reporter
// keeps the defaults and ids gathered since the first.
void EnsureSharedState() {
  ModuleState& state = State();
  if (!state.defaults)
    state.defaults = std::make_unique<Properties>();
  std::lock_guard<std::mutex> guard(g_experiments_mutex);
  if (!g_experiments)
    g_experiments = std::make_unique<std::vector<std::string>>();
}

// Also runs when the other reporter stays installed: that one goes on without defaults until
// another install. The interceptor has to be set again too.
void ClearSharedState() {
  ModuleState& state = State();
  state.defaults.reset();
  state.interceptor = nullptr;
  std::lock_guard<std::mutex> guard(g_experiments_mutex);
  g_experiments.reset();
}

void Install(std::shared_ptr<Analyser> analyser, bool second) {
  const char* name = second ? "s_event_reporter" : "s_analyser";
  std::atomic<bool>& installed = second ? g_reporter_installed : g_analyser_installed;
  if (!analyser) {
    XQT_LOG(1) << name << " is nullptr";
    return;
  }
  // The atomic flag answers on the caller's thread, which must not touch ModuleState. An installed
  // reporter is not replaced; it has to be uninstalled first.
  if (installed.load()) {
    XQT_LOG(1) << name << " is not nullptr";
    return;
  }
  OnFileLooper([analyser = std::move(analyser), second] {
    EnsureSharedState();
    ModuleState& state = State();
    (second ? state.event_reporter : state.analyser) = analyser;
    (second ? g_reporter_installed : g_analyser_installed).store(true);
    analyser->OnInitialized();
  });
}

void Uninstall(bool second) {
  OnFileLooper([second] {
    ModuleState& state = State();
    (second ? state.event_reporter : state.analyser).reset();
    (second ? g_reporter_installed : g_analyser_installed).store(false);
    ClearSharedState();
  });
}

// Runs `call` on the first (or second) reporter when one is installed.
void ToReporter(bool second, std::function<void(Analyser&)> call) {
  OnFileLooper([second, call = std::move(call)] {
    ModuleState& state = State();
    // The slot is looked up when the task runs. If it is empty the value is dropped, not kept for
    // a later reporter, so ids have to be set again after an install.
    if (Analyser* reporter = (second ? state.event_reporter : state.analyser).get())
      call(*reporter);
  });
}

}  // namespace

Analyser::~Analyser() = default;

void Initialize(std::shared_ptr<Analyser> analyser) {
  Install(std::move(analyser), false);
}

void InitializeTavrinLogEventReport(std::shared_ptr<Analyser> analyser) {
  Install(std::move(analyser), true);
}

void Uninitialize() {
  Uninstall(false);
}

void UninitializeTavrinLogEventReport() {
  Uninstall(true);
}

void SetOrvikLogEventReportEnable(bool enable) {
  OnFileLooper([enable] { State().orvik_enabled = enable; });
}

void SetTavrinLogEventReportEnable(bool enable) {
  OnFileLooper([enable] {
    ModuleState& state = State();
    if (enable && state.event_reporter)
      state.event_reporter->OnReportEnabled();
    state.tavrin_enabled = enable;
  });
}

void SetUserId(const std::string& user_id) {
  XQT_LOG(6) << "set user id " << MaskIdForLog(user_id);
  ToReporter(false, [user_id](Analyser& a) { a.SetUserId(user_id); });
}

void SetSessionId(const std::string& session_id) {
  XQT_LOG(6) << "set session id " << MaskIdForLog(session_id);
  ToReporter(false, [session_id](Analyser& a) { a.SetSessionId(session_id); });
}

void SetVipLevel(const std::string& level) {
  XQT_LOG(6) << "set vip level " << level;
  ToReporter(false, [level](Analyser& a) { a.SetVipLevel(level); });
}

void SetAppId(const std::string& app_id) {
  XQT_LOG(6) << app_id;
  ToReporter(false, [app_id](Analyser& a) { a.SetAppId(app_id); });
}

void SetClientIP(const std::string& address) {
  // A one-entry map lets MaskForLog apply its client_ip rule to the bare address. Unlike the
  // setters above, this one goes to the second reporter.
  Properties shown{{"client_ip", address}};
  MaskForLog(shown);
  XQT_LOG(6) << shown.begin()->second;
  ToReporter(true, [address](Analyser& a) { a.SetClientIP(address); });
}

void SetDefaultParam(const std::string& key, const std::string& value) {
  if (key.empty()) {
    XQT_LOG(1) << "";
    return;
  }
  // Only the exact text "1" turns encrypted mode on; any other value turns it off. The flag
  // changes at once, so events still queued are sent in the new mode.
  if (key == kEncryptedKey)
    g_encrypted.store(value == "1");
  Properties shown{{key, value}};
  MaskForLog(shown);
  XQT_LOG(6) << "set default param [" << key << "]:[" << shown[key] << "]";
  OnFileLooper([key, value] {
    ModuleState& state = State();
    // The plain value is stored and hiding is done on copies at sending time, so a later change of
    // mode covers earlier defaults.
    if (state.defaults)
      (*state.defaults)[key] = value;
    if (!state.tavrin_enabled || !state.event_reporter)
      return;
    Properties all = state.defaults ? *state.defaults : Properties();
    HideIfEncrypted(all);
    // Hiding goes by key, so the single value is wrapped in a map to get the same treatment as in
    // `all`.
    Properties entry{{key, value}};
    HideIfEncrypted(entry);
    state.event_reporter->SetDefaultParam(all, key, entry[key], state.orvik_enabled);
  });
}

void SetSampleCheckInterceptor(SampleCheckInterceptor interceptor) {
  OnFileLooper([interceptor = std::move(interceptor)] { State().interceptor = interceptor; });
}

void UpdateExprimentId(const std::string& experiment_id) {
  if (experiment_id.empty())
    return;
  std::string list_text;
  {
    std::lock_guard<std::mutex> guard(g_experiments_mutex);
    if (!g_experiments)
      return;
    auto& ids = *g_experiments;
    if (std::find(ids.begin(), ids.end(), experiment_id) != ids.end())
      return;
    ids.push_back(experiment_id);
    // Each id is enclosed by underscores: after "7" and then "9" the text is "_7_9_", so a search
    // for "_7_" cannot match an id such as 17.
    for (const std::string& id : ids)
      list_text += "_" + id;
    list_text += "_";
  }
  SetDefaultParam(kExperimentListKey, list_text);
}

void ActiveABTest(const std::string& experiment_id, const std::string& version) {
  if (experiment_id.empty() || version.empty()) {
    XQT_LOG(3) << "empty experiment id or version. id[" << experiment_id << "], version[" << version
               << "]";
    return;
  }
  // Comes before the event, so the default that lists this experiment is handed to the looper
  // ahead of the impression.
  UpdateExprimentId(experiment_id);
  LogEventWithProperties("ynd_expimpression",
                         Properties{{"A137", "0"}, {"A148", experiment_id}, {"A149", version}});
  XQT_LOG(6) << "actvice expriment id[" << experiment_id << "], version[" << version << "]";
}

void LogEvent(const std::string& event_name) {
  LogEventWithProperties(event_name, Properties());
}

void LogEventWithProperty(const std::string& event_name,
                          const std::string& key,
                          const std::string& value) {
  LogEventWithProperties(event_name, Properties{{key, value}});
}

void LogEventWith2Properties(const std::string& event_name,
                             const std::string& key1,
                             const std::string& value1,
                             const std::string& key2,
                             const std::string& value2) {
  Properties properties;
  properties[key1] = value1;
  properties[key2] = value2;  // the second wins when the keys are equal
  LogEventWithProperties(event_name, std::move(properties));
}

void LogEventWithProperties(const std::string& event_name, Properties&& properties) {
  // A named rvalue reference is an lvalue, so the task takes a copy and the caller's map is left
  // unchanged.
  OnFileLooper(
      [event_name, properties = Properties(properties)] { ReportEvent(event_name, properties); });
}

void LogQualityEventWithProperties(const std::string& event_name,
                                   int64_t value,
                                   const Properties& properties) {
  OnFileLooper(
      [event_name, value, properties] { ReportQualityEvent(event_name, value, properties); });
}

}  // namespace base::analytics
