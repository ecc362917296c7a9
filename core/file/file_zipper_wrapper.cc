/*
 * Gives the application a zipper that passes Start and Stop to a shared FileZipperImpl held in
 * impl_. The defaulted members of the interface types are defined here as well, and
 * CreateFileZipper is the factory.
 */
#include "core/file/file_zipper_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::file {

FileZipper::Request::Request() = default;
FileZipper::Request::Request(const Request&) = default;
FileZipper::Request::Request(Request&&) noexcept = default;
FileZipper::Request::~Request() = default;
FileZipper::Request& FileZipper::Request::operator=(const Request&) = default;
FileZipper::Request& FileZipper::Request::operator=(Request&&) noexcept = default;

FileZipper::Response::Response() = default;
FileZipper::Response::Response(const Response&) = default;
FileZipper::Response::Response(Response&&) noexcept = default;
FileZipper::Response::~Response() = default;
FileZipper::Response& FileZipper::Response::operator=(const Response&) = default;
FileZipper::Response& FileZipper::Response::operator=(Response&&) noexcept = default;

FileZipper::~FileZipper() = default;

// `this` is the zipper that the callback later receives as its first argument.
FileZipperWrapper::FileZipperWrapper(std::unique_ptr<FileZipper::Request> request,
                                     std::shared_ptr<base::threading::Looper> looper,
                                     FileZipper::Callback callback) {
  impl_.Set(std::make_shared<FileZipperImpl>(std::move(request), std::move(looper),
                                             std::move(callback), this));
}

// A finished archive survives this, because the stop task finds nothing open and removes nothing.
// After an earlier Stop(false) the `true` has no effect either, since the implementation acts on
// the first stop alone.
FileZipperWrapper::~FileZipperWrapper() {
  if (auto impl = impl_.Get())
    impl->Stop(true);
  impl_.Reset();
}

// True means the job was accepted, not that it will succeed; the outcome comes through the
// callback.
bool FileZipperWrapper::Start() {
  auto impl = impl_.Get();
  return impl && impl->Start();
}

void FileZipperWrapper::Stop(bool remove_output) {
  if (auto impl = impl_.Get())
    impl->Stop(remove_output);
}

// No file is touched until Start is called.
std::unique_ptr<FileZipper> CreateFileZipper(std::unique_ptr<FileZipper::Request> request,
                                             std::shared_ptr<base::threading::Looper> looper,
                                             FileZipper::Callback callback) {
  return std::make_unique<FileZipperWrapper>(
      base::threading::ServiceRequest(std::move(request)),
      base::threading::ServiceLooperOrEmpty(std::move(looper), "file zipper"), std::move(callback));
}

}  // namespace base::file
