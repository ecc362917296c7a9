/*
 * Passes the public pump calls straight through to the platform layer and keeps no state of its
 * own.
 */
#include "xqt/threading/message_pump.h"

#include "platform/message_window.h"

namespace base::threading {

int RunMessageLoop() {
  return xqt::platform::RunMessageLoop();
}

bool PumpOneMessage(int64_t timeout_ms) {
  // Just kDispatched gives true; every other result collapses into false, so the caller cannot
  // tell them apart.
  return xqt::platform::PumpOneMessage(timeout_ms) == xqt::platform::PumpResult::kDispatched;
}

bool PumpMessagesFor(int64_t duration_ms) {
  return xqt::platform::PumpMessagesFor(duration_ms);
}

size_t PumpPendingMessages() {
  return xqt::platform::PumpPendingMessages();
}

int MessagePumpFd() {
  return xqt::platform::MessagePumpFd();
}

void QuitMessageLoop(int exit_code) {
  xqt::platform::PostQuitMessage(exit_code);
}

}  // namespace base::threading
