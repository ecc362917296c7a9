#include "core/file/file_reader_wrapper.h"

#include <utility>

#include "core/file/file_job_support.h"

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
  impl_.Set(
      std::make_shared<FileReaderImpl>(std::move(request), std::move(looper), this, delegate));
}

FileReaderWrapper::~FileReaderWrapper() {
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
  if (!request)
    request = std::make_unique<FileReader::Request>();
  return std::make_unique<FileReaderWrapper>(std::move(request), LooperOrCurrent(std::move(looper)),
                                             delegate);
}

}  // namespace base::file
