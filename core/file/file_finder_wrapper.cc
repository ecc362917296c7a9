/*
 * Builds the file finder given to the application and forwards Search and Stop to the shared
 * FileFinderImpl in impl_, doing nothing when that is empty.
 */
#include "core/file/file_finder_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::file {

FileFinder::~FileFinder() = default;

FileFinderWrapper::FileFinderWrapper(std::shared_ptr<base::threading::Looper> looper,
                                     FileFinder::Callback callback) {
  // The implementation gets this wrapper as a raw pointer to pass to the callback. The
  // destructor's Stop clears it, so a scan finishing later cannot use a destroyed wrapper.
  impl_.Set(std::make_shared<FileFinderImpl>(std::move(looper), std::move(callback), this));
}

FileFinderWrapper::~FileFinderWrapper() {
  if (auto impl = impl_.Get())
    impl->Stop();
  impl_.Reset();
}

void FileFinderWrapper::Search(const std::string& directory) {
  if (auto impl = impl_.Get())
    impl->Search(directory);
}

void FileFinderWrapper::Stop() {
  if (auto impl = impl_.Get())
    impl->Stop();
}

std::unique_ptr<FileFinder> CreateFileFinder(std::shared_ptr<base::threading::Looper> looper,
                                             FileFinder::Callback callback) {
  return std::make_unique<FileFinderWrapper>(
      base::threading::ServiceLooperOrEmpty(std::move(looper), "file finder"), std::move(callback));
}

}  // namespace base::file
