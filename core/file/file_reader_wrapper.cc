/*
 * Backs the application's FileReader with a FileReaderImpl held in impl_: CreateFileReader passes
 * the request and the looper through the service-argument helpers, and Start, Read and Stop then
 * go to the implementation, or do nothing when the holder is empty.
 */
#include "core/file/file_reader_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::file {

FileReader::Request::Request() = default;
FileReader::Request::Request(const Request&) = default;
FileReader::Request::Request(Request&&) noexcept = default;
FileReader::Request::~Request() = default;
FileReader::Request& FileReader::Request::operator=(const Request&) = default;
FileReader::Request& FileReader::Request::operator=(Request&&) noexcept = default;

FileReader::Delegate::~Delegate() = default;
FileReader::~FileReader() = default;

FileReaderWrapper::FileReaderWrapper(std::unique_ptr<FileReader::Request> request,
                                     std::shared_ptr<base::threading::Looper> looper,
                                     FileReader::Delegate* delegate) {
  // The implementation gets this wrapper and the delegate as raw pointers, so neither is kept
  // alive by it.
  impl_.Set(
      std::make_shared<FileReaderImpl>(std::move(request), std::move(looper), this, delegate));
}

FileReaderWrapper::~FileReaderWrapper() {
  // Stop has to precede the reset: dropping this reference alone would not end a reader that a
  // posted step or a running read still holds.
  if (auto impl = impl_.Get())
    impl->Stop();
  impl_.Reset();
}

void FileReaderWrapper::Start() {
  if (auto impl = impl_.Get())
    impl->Start();
}

void FileReaderWrapper::Read() {
  if (auto impl = impl_.Get())
    impl->Read();
}

void FileReaderWrapper::Stop() {
  if (auto impl = impl_.Get())
    impl->Stop();
}

std::unique_ptr<FileReader> CreateFileReader(std::unique_ptr<FileReader::Request> request,
                                             std::shared_ptr<base::threading::Looper> looper,
                                             FileReader::Delegate* delegate) {
  return std::make_unique<FileReaderWrapper>(
      base::threading::ServiceRequest(std::move(request)),
      base::threading::ServiceLooperOrEmpty(std::move(looper), "file reader"), delegate);
}

}  // namespace base::file
