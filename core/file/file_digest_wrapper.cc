/*
 * Builds the file digest given to the application and forwards Start and Stop to the shared
 * FileDigestImpl in impl_. The wrapper has one owner, while the implementation can also be held by
 * steps on the looper, so it may outlive the wrapper for a while.
 */
#include "core/file/file_digest_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::file {

FileDigest::Request::Request() = default;
FileDigest::Request::Request(const Request&) = default;
FileDigest::Request::Request(Request&&) noexcept = default;
FileDigest::Request::~Request() = default;
FileDigest::Request& FileDigest::Request::operator=(const Request&) = default;
FileDigest::Request& FileDigest::Request::operator=(Request&&) noexcept = default;

FileDigest::Response::Response() = default;
FileDigest::Response::Response(Response&&) noexcept = default;
FileDigest::Response::~Response() = default;
FileDigest::Response& FileDigest::Response::operator=(Response&&) noexcept = default;

FileDigest::~FileDigest() = default;

FileDigestWrapper::FileDigestWrapper(std::shared_ptr<FileDigestImpl> impl) {
  impl_.Set(std::move(impl));
}

FileDigestWrapper::~FileDigestWrapper() {
  // Stopping first empties the callback, so an implementation that lives on after Reset no longer
  // calls into the application.
  if (auto impl = impl_.Get())
    impl->Stop();
  impl_.Reset();
}

void FileDigestWrapper::Start() {
  if (auto impl = impl_.Get())
    impl->Start();
}

void FileDigestWrapper::Stop() {
  if (auto impl = impl_.Get())
    impl->Stop();
}

std::unique_ptr<FileDigest> CreateFileDigest(std::unique_ptr<FileDigest::Request> request,
                                             std::shared_ptr<base::threading::Looper> looper,
                                             FileDigest::Callback callback) {
  // It has to be owned by a shared_ptr before use, because Stop and the reading steps call
  // shared_from_this. The request changes from unique to shared ownership on the way in.
  auto impl = std::make_shared<FileDigestImpl>(
      std::shared_ptr<FileDigest::Request>(base::threading::ServiceRequest(std::move(request))),
      base::threading::ServiceLooperOrEmpty(std::move(looper), "file digest"), std::move(callback));
  return std::make_unique<FileDigestWrapper>(std::move(impl));
}

}  // namespace base::file
