/*
 * Gives the application an object it can destroy at any time while the real work lives in a shared
 * DirCleanerImpl. Start and Stop take a shared reference from the holder and forward to it, so the
 * implementation outlasts the call.
 */
#include "core/file/dir_cleaner_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::file {

DirCleaner::Request::Request() = default;
DirCleaner::Request::Request(const Request&) = default;
DirCleaner::Request::Request(Request&&) noexcept = default;
DirCleaner::Request::~Request() = default;
DirCleaner::Request& DirCleaner::Request::operator=(const Request&) = default;
DirCleaner::Request& DirCleaner::Request::operator=(Request&&) noexcept = default;

DirCleaner::Delegate::~Delegate() = default;
DirCleaner::~DirCleaner() = default;

DirCleanerWrapper::DirCleanerWrapper(std::unique_ptr<DirCleaner::Request> request,
                                     DirCleaner::Delegate* delegate,
                                     std::shared_ptr<base::threading::Looper> looper) {
  // The implementation keeps this wrapper's raw pointer to name the cleaner in delegate calls, so
  // it must be stopped before the wrapper goes.
  impl_.Set(
      std::make_shared<DirCleanerImpl>(std::move(request), delegate, this, std::move(looper)));
}

DirCleanerWrapper::~DirCleanerWrapper() {
  // Dropping the reference alone would not be enough: a looper task may hold its own for a moment
  // and still reach the delegate.
  if (auto impl = impl_.Get())
    impl->Stop();
  impl_.Reset();
}

void DirCleanerWrapper::Start() {
  if (auto impl = impl_.Get())
    impl->Start();
}

void DirCleanerWrapper::Stop() {
  if (auto impl = impl_.Get())
    impl->Stop();
}

std::unique_ptr<DirCleaner> CreateDirCleaner(std::unique_ptr<DirCleaner::Request> request,
                                             DirCleaner::Delegate* delegate,
                                             std::shared_ptr<base::threading::Looper> looper) {
  return std::make_unique<DirCleanerWrapper>(
      base::threading::ServiceRequest(std::move(request)), delegate,
      base::threading::ServiceLooperOrEmpty(std::move(looper), "dir cleaner"));
}

}  // namespace base::file
