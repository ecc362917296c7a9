/*
 * Gives the public FileUnzipper interface its concrete form. The factory passes the request and
 * looper through the service helpers, then builds a wrapper whose constructor creates the
 * implementation that does the work. Start and Stop forward to it through the holder, and
 * destruction stops it before letting go.
 */
#include "core/file/file_unzipper_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::file {

FileUnzipper::Request::Request() = default;
FileUnzipper::Request::Request(const Request&) = default;
FileUnzipper::Request::Request(Request&&) noexcept = default;
FileUnzipper::Request::~Request() = default;
FileUnzipper::Request& FileUnzipper::Request::operator=(const Request&) = default;
FileUnzipper::Request& FileUnzipper::Request::operator=(Request&&) noexcept = default;

FileUnzipper::Response::Response() = default;
FileUnzipper::Response::Response(const Response&) = default;
FileUnzipper::Response::Response(Response&&) noexcept = default;
FileUnzipper::Response::~Response() = default;
FileUnzipper::Response& FileUnzipper::Response::operator=(const Response&) = default;
FileUnzipper::Response& FileUnzipper::Response::operator=(Response&&) noexcept = default;

FileUnzipper::~FileUnzipper() = default;

FileUnzipperWrapper::FileUnzipperWrapper(std::unique_ptr<FileUnzipper::Request> request,
                                         std::shared_ptr<base::threading::Looper> looper,
                                         FileUnzipper::Callback callback) {
  // The implementation gets this wrapper as a plain pointer, which does not keep the wrapper
  // alive.
  impl_.Set(std::make_shared<FileUnzipperImpl>(std::move(request), std::move(looper),
                                               std::move(callback), this));
}

FileUnzipperWrapper::~FileUnzipperWrapper() {
  // Stop comes before Reset, because Reset gives up only this reference and leaves no way to reach
  // the job.
  if (auto impl = impl_.Get())
    impl->Stop();
  impl_.Reset();
}

bool FileUnzipperWrapper::Start() {
  auto impl = impl_.Get();
  // False means either an empty holder or a start the implementation refused.
  return impl && impl->Start();
}

void FileUnzipperWrapper::Stop() {
  if (auto impl = impl_.Get())
    impl->Stop();
}

std::unique_ptr<FileUnzipper> CreateFileUnzipper(std::unique_ptr<FileUnzipper::Request> request,
                                                 std::shared_ptr<base::threading::Looper> looper,
                                                 FileUnzipper::Callback callback) {
  // The constructor checks neither argument, so building a wrapper directly would skip these
  // helpers.
  return std::make_unique<FileUnzipperWrapper>(
      base::threading::ServiceRequest(std::move(request)),
      base::threading::ServiceLooperOrEmpty(std::move(looper), "file unzipper"),
      std::move(callback));
}

}  // namespace base::file
