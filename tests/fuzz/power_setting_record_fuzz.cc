// Power-setting records of any bytes reach the system message window's
// handler: a record is read only within its length, and a lid event comes
// only from a well-formed lid record of at most the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utils/system_message_window.h"
#include "platform/system_event_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using util::applifecycle::SystemMessageWindow;
  static SystemMessageWindow* window = [] {
    SystemMessageWindow* w = SystemMessageWindow::GetInstance();
    w->Create();
    return w;
  }();
  static int heard = 0;
  static bool registered = false;
  if (!registered) {
    for (uint32_t event :
         {util::applifecycle::kSystemEventLidClosed, util::applifecycle::kSystemEventLidOpened})
      window->AddListener(event, 1, [](uint32_t, int64_t) { ++heard; });
    registered = true;
  }
  // The first byte picks whether the record names the lid switch.
  std::string record(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1) && size >= 16)
    std::memcpy(&record[0], xqt::platform::kLidSwitchSettingId, 16);
  int before = heard;
  window->OnPowerBroadCast(static_cast<uint32_t>(xqt::platform::PowerCode::kSettingChange), record);
  bool well_formed = false;
  if (record.size() >= xqt::platform::kPowerSettingHeaderSize &&
      record.size() <= xqt::platform::kMaxPowerSettingRecordSize &&
      std::memcmp(record.data(), xqt::platform::kLidSwitchSettingId, 16) == 0) {
    uint32_t length = 0;
    std::memcpy(&length, record.data() + 16, 4);
    well_formed = length >= 4 && length <= record.size() - xqt::platform::kPowerSettingHeaderSize;
  }
  if ((heard != before) != well_formed)
    std::abort();
  return 0;
}
