/*
 * Gives the application a writer that does no file work itself: each call takes the shared
 * FileWriterAsyncImpl out of impl_ into a local and passes the arguments on. When impl_ holds
 * nothing, the bool calls answer false and the int calls answer -1. The defaulted members of the
 * interface types are defined here too, and CreateFileWriter is the factory that builds the
 * wrapper.
 */
#include "core/file/file_writer_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::file {

FileWriter::Request::Request() = default;
FileWriter::Request::Request(const Request&) = default;
FileWriter::Request::Request(Request&&) noexcept = default;
FileWriter::Request::~Request() = default;
FileWriter::Request& FileWriter::Request::operator=(const Request&) = default;
FileWriter::Request& FileWriter::Request::operator=(Request&&) noexcept = default;

FileWriter::Delegate::~Delegate() = default;
FileWriter::~FileWriter() = default;

// The implementation gets `this` and `delegate` as plain pointers, so neither is kept alive by it.
FileWriterWrapper::FileWriterWrapper(std::unique_ptr<FileWriter::Request> request,
                                     std::shared_ptr<base::threading::Looper> looper,
                                     FileWriter::Delegate* delegate) {
  impl_.Set(std::make_shared<FileWriterAsyncImpl>(
      std::shared_ptr<FileWriter::Request>(std::move(request)), std::move(looper), this, delegate));
}

// Resetting impl_ would not end the writer by itself, because a write in flight also holds the
// implementation. The close therefore has to come first.
FileWriterWrapper::~FileWriterWrapper() {
  if (auto impl = impl_.Get())
    impl->Close(true);
  impl_.Reset();
}

bool FileWriterWrapper::Open() {
  auto impl = impl_.Get();
  return impl ? impl->Open() : false;
}

int FileWriterWrapper::Write(BufferList buffers) {
  auto impl = impl_.Get();
  return impl ? impl->Write(std::move(buffers)) : -1;
}

// Wraps the buffer in a list of one, so single buffers and lists take the same path into the
// queue.
int FileWriterWrapper::Write(Buffer buffer) {
  auto list = std::make_unique<std::vector<Buffer>>();
  list->push_back(std::move(buffer));
  return Write(std::move(list));
}

bool FileWriterWrapper::Close(bool force) {
  auto impl = impl_.Get();
  return impl ? impl->Close(force) : false;
}

int FileWriterWrapper::Truncate(int64_t size) {
  auto impl = impl_.Get();
  return impl ? impl->Truncate(size) : -1;
}

// Nothing is opened here; that takes a call to Open.
std::unique_ptr<FileWriter> CreateFileWriter(std::unique_ptr<FileWriter::Request> request,
                                             std::shared_ptr<base::threading::Looper> looper,
                                             FileWriter::Delegate* delegate) {
  return std::make_unique<FileWriterWrapper>(
      base::threading::ServiceRequest(std::move(request)),
      base::threading::ServiceLooperOrEmpty(std::move(looper), "file writer"), delegate);
}

}  // namespace base::file
