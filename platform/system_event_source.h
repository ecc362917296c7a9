// Tells of the machine's power, lid and session changes.
#ifndef XQT_PLATFORM_SYSTEM_EVENT_SOURCE_H_
#define XQT_PLATFORM_SYSTEM_EVENT_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace xqt::platform {

// What a notice is about.
enum class SystemNoticeKind : uint32_t {
  kPower,    // a power broadcast: `code` is a PowerCode
  kSession,  // a session change: `code` is a SessionCode
};

enum class PowerCode : uint32_t {
  kSuspend = 1,          // the machine is about to sleep
  kResumeAutomatic = 2,  // the machine woke up
  kSettingChange = 3,    // a power setting changed: the record says which
};

enum class SessionCode : uint32_t {
  kLock = 1,
  kUnlock = 2,
};

// A power-setting record: the 16-byte setting id, its data length as a
// 32-bit number in host order, then that many bytes of data. Readers check
// the length before they read the data; records longer than this bound are
// refused whole.
constexpr size_t kPowerSettingHeaderSize = 20;
constexpr size_t kMaxPowerSettingRecordSize = 256;

// The lid switch setting: its data is a 32-bit number, 0 when the lid
// closed, anything else when it opened.
extern const char kLidSwitchSettingId[16];

// Builds a record (for sources and tests).
std::string MakePowerSettingRecord(const char (&setting_id)[16], const std::string& data);

// One change: its kind, its code and, for setting changes, the record (empty
// otherwise).
struct SystemNotice {
  SystemNoticeKind kind = SystemNoticeKind::kPower;
  uint32_t code = 0;
  std::string record;
};

// A source of notices. Start and Stop are called by the owner on one
// thread; the sink runs on the source's own thread (or, for a fake, the
// thread that drives it), never two at once, so the owner moves each notice
// to its own thread. Once Stop has returned no sink call is running and none
// follows; Stop must not be called from the sink. The destructor stops.
class SystemEventSource {
 public:
  using Sink = std::function<void(const SystemNotice& notice)>;

  virtual ~SystemEventSource() = default;

  // Begins reporting; false when the source cannot listen (it then never
  // calls the sink). A second Start is refused.
  virtual bool Start(Sink sink) = 0;
  virtual void Stop() = 0;
};

// The system's source. This build has no listener of its own (logind's
// signals would need a system bus client), so the source it makes cannot
// listen: the window then hears nothing, and nothing is required at run
// time. The factory set with SetSystemEventSourceFactoryForTesting is used
// instead when there is one.
std::unique_ptr<SystemEventSource> CreateSystemEventSource();

using SystemEventSourceFactory = std::function<std::unique_ptr<SystemEventSource>()>;
// An empty factory restores the system's source. Not thread-safe: set it
// before anything creates a source.
void SetSystemEventSourceFactoryForTesting(SystemEventSourceFactory factory);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_SYSTEM_EVENT_SOURCE_H_
