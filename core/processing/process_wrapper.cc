/*
 * Builds a sub-process from a request and gives the caller a thin Process that forwards to a
 * shared ProcessImpl. The two have separate lifetimes: an open child handle can keep the
 * implementation alive after the wrapper is gone, so the wrapper's destructor cuts the delegate
 * off first.
 */
#include "core/processing/process_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::processing {

Process::Request::Request() = default;
Process::Request::Request(const Request&) = default;
Process::Request::Request(Request&&) noexcept = default;
Process::Request::~Request() = default;
Process::Request& Process::Request::operator=(const Request&) = default;
Process::Request& Process::Request::operator=(Request&&) noexcept = default;

Process::Delegate::Delegate() = default;
Process::Delegate::Delegate(const Delegate&) = default;
Process::Delegate& Process::Delegate::operator=(const Delegate&) = default;
Process::Delegate::~Delegate() = default;

Process::Process() = default;
Process::Process(const Process&) = default;
Process& Process::operator=(const Process&) = default;
Process::~Process() = default;

ProcessImplWrapper::~ProcessImplWrapper() {
  if (std::shared_ptr<ProcessImpl> impl = impl_.Take()) {
    // Before Close, because the implementation holds a raw pointer to this wrapper and passes it
    // to the delegate; once this returns, no callback can use it.
    impl->ClearDelegate();
    impl->Close();
  }
}

void ProcessImplWrapper::Kill() {
  if (std::shared_ptr<ProcessImpl> impl = impl_.Get())
    impl->Kill();
}

std::string ProcessImplWrapper::GetToken() {
  std::shared_ptr<ProcessImpl> impl = impl_.Get();
  return impl ? impl->token() : std::string();
}

std::shared_ptr<Process> CreateSubProcess(std::unique_ptr<Process::Request> request,
                                          std::shared_ptr<base::threading::Looper> looper,
                                          std::shared_ptr<base::threading::Looper> callback_looper,
                                          Process::Delegate* delegate) {
  request = base::threading::ServiceRequest(std::move(request));
  looper = base::threading::ServiceLooperOrEmpty(std::move(looper), "sub-process");
  // Has to come before looper is moved into the implementation below.
  if (!callback_looper)
    callback_looper = looper;
  auto wrapper = std::make_shared<ProcessImplWrapper>();
  auto impl = std::make_shared<ProcessImpl>(std::move(*request), std::move(looper),
                                            std::move(callback_looper), delegate, wrapper.get());
  // Set before Start, which may reach the delegate at once; a Kill or GetToken from that callback
  // already finds the implementation.
  wrapper->Set(impl);
  impl->Start();
  return wrapper;
}

}  // namespace base::processing
