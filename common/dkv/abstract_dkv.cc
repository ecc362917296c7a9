#include "common/dkv/abstract_dkv.h"

#include <atomic>

namespace base::dkv {

namespace {
// Atomic: the application may swap it while stores on other threads report.
std::atomic<DKVFatalErrorListener*> global_listener{nullptr};
}  // namespace

DKV::~DKV() = default;

void DKV::SetDKVFatalErrorListener(DKVFatalErrorListener* listener) {
  global_listener.store(listener, std::memory_order_release);
}

DKVFatalErrorListener* GlobalFatalErrorListener() {
  return global_listener.load(std::memory_order_acquire);
}

void AbstractDKV::OnFatalError(const FatalError& error) {
  if (DKVFatalErrorListener* listener = GlobalFatalErrorListener())
    listener->OnFatalError(this, error);
}

void AbstractDKV::ReportFatalError(const FatalError& error) {
  OnFatalError(error);
}

}  // namespace base::dkv
