/*
 * Turns power and session notices from the system into calls to functions registered per event id.
 * OnNotice, on the source's thread, stores a notice's record and posts a message with its id;
 * OnWindowMessage takes the record back, and the power or session handler picks the event for
 * Notify. lock_ guards the window, source, registry and waiting records, while call_lock_ is held
 * through a round of calls. Where both are needed, call_lock_ is taken first.
 */
#include "common/utils/system_message_window.h"

#include <cstring>
#include <utility>

#include "xqt/log/logging.h"

namespace util::applifecycle {
namespace {

using xqt::platform::PowerCode;
using xqt::platform::SessionCode;
using xqt::platform::SystemNoticeKind;

constexpr uint32_t kPowerMessage = xqt::platform::kWindowUserMessage + 1;
constexpr uint32_t kSessionMessage = xqt::platform::kWindowUserMessage + 2;

// memcpy reads the word in the machine's byte order at any alignment. The caller must make sure
// that 4 bytes are present from offset on.
uint32_t ReadWord(const std::string& bytes, size_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, bytes.data() + offset, sizeof(word));
  return word;
}

}  // namespace

SystemMessageWindow* SystemMessageWindow::GetInstance() {
  static SystemMessageWindow* window = new SystemMessageWindow();  // lives for the process
  return window;
}

bool SystemMessageWindow::Create() {
  std::unique_ptr<xqt::platform::SystemEventSource> source;
  {
    base::MutexLock guard(lock_);
    if (window_ != 0)
      return xqt::platform::IsMessageWindow(window_);
    window_ = xqt::platform::CreateMessageWindow(
        "SystemMessageWindow",
        [this](xqt::platform::MessageWindowHandle, uint32_t message, uint64_t code,
               uint64_t notice_id) { OnWindowMessage(message, code, notice_id); });
    if (window_ == 0)
      return false;
    source = xqt::platform::CreateSystemEventSource();
  }
  // Started outside the lock: the sink takes it.
  bool listening =
      source && source->Start([this](const xqt::platform::SystemNotice& n) { OnNotice(n); });
  // Without a source the window still stands, and the result depends on the window alone.
  if (!listening)
    XQT_LOG(6) << "no power or session notices on this system";
  base::MutexLock guard(lock_);
  if (listening)
    source_ = std::move(source);
  return xqt::platform::IsMessageWindow(window_);
}

void SystemMessageWindow::Destroy() {
  // Waits for a round of calls on another thread, so none is running there once the state below is
  // cleared.
  base::MutexLock call_guard(call_lock_);
  xqt::platform::MessageWindowHandle window = 0;
  std::unique_ptr<xqt::platform::SystemEventSource> source;
  {
    base::MutexLock guard(lock_);
    registry_.clear();
    ++generation_;
    records_.clear();
    pending_ = 0;
    window = window_;
    // From here OnNotice drops what the source still sends. The source is stopped without lock_
    // because OnNotice takes it, and before the window it posts to is destroyed.
    window_ = 0;
    source = std::move(source_);
  }
  if (source)
    source->Stop();
  if (window != 0)
    xqt::platform::DestroyMessageWindow(window);
}

bool SystemMessageWindow::IsCreated() const {
  base::MutexLock guard(lock_);
  return window_ != 0 && xqt::platform::IsMessageWindow(window_);
}

void SystemMessageWindow::AddListener(uint32_t event_id, int64_t owner_key, Function fn) {
  base::MutexLock guard(lock_);
  std::vector<Entry>& entries = registry_[event_id];
  // The first function of an owner for an event stays; a second one under the same key is dropped
  // silently.
  for (const Entry& entry : entries) {
    if (entry.owner_key == owner_key)
      return;
  }
  // Shared, so that Notify's copy keeps the function alive even if the registry is cleared during
  // the call.
  entries.push_back(Entry{owner_key, std::make_shared<Function>(std::move(fn))});
}

// On the source's thread: hand the notice to the window's thread.
void SystemMessageWindow::OnNotice(const xqt::platform::SystemNotice& notice) {
  xqt::platform::MessageWindowHandle window = 0;
  uint64_t notice_id = 0;
  {
    base::MutexLock guard(lock_);
    if (window_ == 0)
      return;
    if (pending_ >= kMaxPendingNotices) {
      XQT_LOG(3) << "system notice dropped: " << pending_ << " wait for the window";
      return;
    }
    window = window_;
    notice_id = ++last_notice_id_;
    ++pending_;
    // Stored before the post, since the window's thread may take the message at once.
    if (!notice.record.empty())
      records_[notice_id] = notice.record;
  }
  uint32_t message = notice.kind == SystemNoticeKind::kPower ? kPowerMessage : kSessionMessage;
  if (xqt::platform::PostWindowMessage(window, message, notice.code, notice_id) != 0) {
    // The post failed, so no message will come to undo the count and the record added above.
    base::MutexLock guard(lock_);
    records_.erase(notice_id);
    if (pending_ > 0)
      --pending_;
  }
}

void SystemMessageWindow::OnWindowMessage(uint32_t message, uint64_t code, uint64_t notice_id) {
  std::string record;
  {
    base::MutexLock guard(lock_);
    // Destroy may have set the count to 0 while this message waited, so it is tested before it is
    // lowered.
    if (pending_ > 0)
      --pending_;
    auto found = records_.find(notice_id);
    if (found != records_.end()) {
      record = std::move(found->second);
      records_.erase(found);
    }
  }
  if (message == kPowerMessage)
    OnPowerBroadCast(static_cast<uint32_t>(code), record);
  else if (message == kSessionMessage)
    OnSessionChange(static_cast<uint32_t>(code));
}

void SystemMessageWindow::OnPowerBroadCast(uint32_t code, const std::string& record) {
  switch (static_cast<PowerCode>(code)) {
    case PowerCode::kSettingChange: {
      if (record.empty())
        return;
      if (record.size() > xqt::platform::kMaxPowerSettingRecordSize) {
        XQT_LOG(3) << "power setting record refused: " << record.size() << " bytes";
        return;
      }
      // The length is checked before any field is read.
      if (record.size() < xqt::platform::kPowerSettingHeaderSize) {
        XQT_LOG(3) << "power setting record too short: " << record.size() << " bytes";
        return;
      }
      if (std::memcmp(record.data(), xqt::platform::kLidSwitchSettingId,
                      sizeof(xqt::platform::kLidSwitchSettingId)) != 0)
        return;
      uint32_t data_length = ReadWord(record, 16);
      // Cannot wrap after the header check. With a record 4 bytes longer than the header, a
      // data_length of 4 passes, while 3 and 5 are refused.
      size_t data_room = record.size() - xqt::platform::kPowerSettingHeaderSize;
      if (data_length < sizeof(uint32_t) || data_length > data_room) {
        XQT_LOG(3) << "power setting record too short: data length " << data_length << ", "
                   << data_room << " bytes present";
        return;
      }
      uint32_t value = ReadWord(record, xqt::platform::kPowerSettingHeaderSize);
      Notify(value != 0 ? kSystemEventLidOpened : kSystemEventLidClosed, code, value != 0);
      return;
    }
    case PowerCode::kResumeAutomatic:
      XQT_LOG(6) << "kSystemEventWakeUp";
      Notify(kSystemEventWakeUp, code, 0);
      return;
    case PowerCode::kSuspend:
      XQT_LOG(6) << "kSystemEventSleep";
      Notify(kSystemEventSleep, code, 0);
      return;
  }
}

void SystemMessageWindow::OnSessionChange(uint32_t code) {
  // Codes other than lock and unlock raise no event.
  switch (static_cast<SessionCode>(code)) {
    case SessionCode::kLock:
      Notify(kSystemEventSessionLock, code, 0);
      XQT_LOG(6) << "kSystemEventSessionLock";
      return;
    case SessionCode::kUnlock:
      Notify(kSystemEventSessionUnLock, code, 0);
      XQT_LOG(6) << "kSystemEventSessionUnLock";
      return;
  }
}

void SystemMessageWindow::Notify(uint32_t event_id, uint32_t code, int64_t detail) {
  // Held through the whole round, so rounds on different threads do not mix.
  base::MutexLock call_guard(call_lock_);
  std::vector<Entry> entries;
  uint64_t generation = 0;
  {
    base::MutexLock guard(lock_);
    auto found = registry_.find(event_id);
    if (found == registry_.end())
      return;
    // A copy: functions registered by a called function wait for the next
    // event.
    entries = found->second;
    // Read under the same lock as the copy, so the two belong together.
    generation = generation_;
  }
  for (const Entry& entry : entries) {
    {
      // Destroy raises the generation, and the entries left in this copy are then skipped. lock_
      // is released before the call, so the function may register others.
      base::MutexLock guard(lock_);
      if (generation_ != generation)
        return;
    }
    (*entry.fn)(code, detail);
  }
}

}  // namespace util::applifecycle
