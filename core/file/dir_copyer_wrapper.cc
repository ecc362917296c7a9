/*
 * Builds the directory copier given to the application and passes Start and Stop on to the
 * implementation held in impl_. CreateDirCopyer assembles that implementation from the request,
 * the delegate and the two loopers, then wraps it. A call that finds impl_ empty does nothing.
 */
#include "core/file/dir_copyer_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::file {

// Defaulted here, not in the class, so users of the header link to one definition instead of
// generating their own.
DirCopyer::Request::Request() = default;
DirCopyer::Request::Request(const Request&) = default;
DirCopyer::Request::Request(Request&&) noexcept = default;
DirCopyer::Request::~Request() = default;
DirCopyer::Request& DirCopyer::Request::operator=(const Request&) = default;
DirCopyer::Request& DirCopyer::Request::operator=(Request&&) noexcept = default;

DirCopyer::Response::Response() = default;
DirCopyer::Response::Response(const Response&) = default;
DirCopyer::Response::Response(Response&&) noexcept = default;
DirCopyer::Response::~Response() = default;
DirCopyer::Response& DirCopyer::Response::operator=(const Response&) = default;
DirCopyer::Response& DirCopyer::Response::operator=(Response&&) noexcept = default;

DirCopyer::Delegate::~Delegate() = default;
DirCopyer::~DirCopyer() = default;

DirCopyerWrapper::DirCopyerWrapper(std::shared_ptr<DirCopyerImpl> impl) {
  impl_.Set(std::move(impl));
}

DirCopyerWrapper::~DirCopyerWrapper() {
  // Stop comes before Reset because the implementation is shared: dropping this reference need not
  // destroy it, so release alone would not end the copy.
  if (auto impl = impl_.Get())
    impl->Stop();
  impl_.Reset();
}

void DirCopyerWrapper::Start() {
  if (auto impl = impl_.Get())
    impl->Start();
}

void DirCopyerWrapper::Stop() {
  if (auto impl = impl_.Get())
    impl->Stop();
}

std::unique_ptr<DirCopyer> CreateDirCopyer(
    std::unique_ptr<DirCopyer::Request> request,
    DirCopyer::Delegate* delegate,
    std::shared_ptr<base::threading::Looper> work_looper,
    std::shared_ptr<base::threading::Looper> callback_looper) {
  // The delegate goes in as a raw pointer, so nothing here keeps it alive.
  return std::make_unique<DirCopyerWrapper>(std::make_shared<DirCopyerImpl>(
      base::threading::ServiceRequest(std::move(request)), delegate,
      base::threading::ServiceLooperOrEmpty(std::move(work_looper), "dir copyer"),
      std::move(callback_looper)));
}

}  // namespace base::file
