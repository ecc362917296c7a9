// The FileReader handed to the application.
#ifndef XQT_CORE_FILE_FILE_READER_WRAPPER_H_
#define XQT_CORE_FILE_FILE_READER_WRAPPER_H_

#include <memory>

#include "core/file/file_reader_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/file/file_reader.h"

namespace base::file {

// Forwards to its implementation; destroying it stops the reader, which
// lives on only as long as a posted step or a read in flight holds it.
class FileReaderWrapper : public FileReader {
 public:
  FileReaderWrapper(std::unique_ptr<FileReader::Request> request,
                    std::shared_ptr<base::threading::Looper> looper,
                    FileReader::Delegate* delegate);
  ~FileReaderWrapper() override;

  void Start() override;
  void Read() override;
  void Stop() override;

 private:
  base::SharedPtrHolder<FileReaderImpl> impl_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_READER_WRAPPER_H_
