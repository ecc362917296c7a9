#include "xqt/base/qr_thread_checker.h"

#include "platform/thread.h"

namespace base {
namespace {

// Kernel thread ids fit in 32 bits (pid_max is at most 2^22).
unsigned int CurrentId() {
  return static_cast<unsigned int>(xqt::platform::CurrentThreadId());
}

}  // namespace

QrThreadChecker::QrThreadChecker() : creation_thread_id_(CurrentId()) {}

QrThreadChecker& QrThreadChecker::operator=(const QrThreadChecker& other) {
  creation_thread_id_ = other.creation_thread_id_;
  return *this;
}

QrThreadChecker::~QrThreadChecker() {}

bool QrThreadChecker::IsCreationThreadCurrent() const {
  return CurrentId() == creation_thread_id_;
}

}  // namespace base
