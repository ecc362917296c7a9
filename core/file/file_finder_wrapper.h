// The FileFinder handed to the application.
#ifndef XQT_CORE_FILE_FILE_FINDER_WRAPPER_H_
#define XQT_CORE_FILE_FILE_FINDER_WRAPPER_H_

#include <memory>

#include "core/file/file_finder_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/file/file_finder.h"

namespace base::file {

// Forwards to its implementation; destroying it stops the finder. A scan
// still in the loop keeps the implementation until it completes.
class FileFinderWrapper : public FileFinder {
 public:
  FileFinderWrapper(std::shared_ptr<base::threading::Looper> looper, FileFinder::Callback callback);
  ~FileFinderWrapper() override;

  void Search(const std::string& directory) override;
  void Stop() override;

 private:
  base::SharedPtrHolder<FileFinderImpl> impl_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_FINDER_WRAPPER_H_
