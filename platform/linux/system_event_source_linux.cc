/*
 * Supplies the system event source and packs power setting records. Creation prefers a factory set
 * for testing; otherwise the caller gets a valid source whose Start returns false and which never
 * uses its sink.
 */
#include "platform/system_event_source.h"

#include <cstring>
#include <utility>

namespace xqt::platform {
namespace {

SystemEventSourceFactory& TestFactory() {
  static SystemEventSourceFactory* factory = new SystemEventSourceFactory();
  return *factory;
}

// Without a system bus listener nothing reports power or session changes.
class SilentSystemEventSource final : public SystemEventSource {
 public:
  bool Start(Sink) override { return false; }
  void Stop() override {}
};

}  // namespace

const char kLidSwitchSettingId[16] = {'x', 'q', 't', '.', 'l', 'i', 'd', '-',
                                      's', 'w', 'i', 't', 'c', 'h', 0,   0};

std::string MakePowerSettingRecord(const char (&setting_id)[16], const std::string& data) {
  // Layout: 16 id bytes, a 4-byte length in host byte order, then the data; 3 bytes of data make a
  // 23-byte record. The explicit size keeps the id's zero bytes.
  std::string record(setting_id, sizeof(setting_id));
  uint32_t length = static_cast<uint32_t>(data.size());
  char length_bytes[sizeof(length)];
  std::memcpy(length_bytes, &length, sizeof(length));
  record.append(length_bytes, sizeof(length_bytes));
  record += data;
  return record;
}

std::unique_ptr<SystemEventSource> CreateSystemEventSource() {
  if (TestFactory())
    return TestFactory()();
  return std::make_unique<SilentSystemEventSource>();
}

void SetSystemEventSourceFactoryForTesting(SystemEventSourceFactory factory) {
  TestFactory() = std::move(factory);
}

}  // namespace xqt::platform
