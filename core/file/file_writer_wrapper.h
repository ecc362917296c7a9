// The FileWriter handed to the application.
#ifndef XQT_CORE_FILE_FILE_WRITER_WRAPPER_H_
#define XQT_CORE_FILE_FILE_WRITER_WRAPPER_H_

#include <memory>

#include "core/file/file_writer_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/file/file_writer.h"

namespace base::file {

// Forwards to its implementation; destroying it closes the writer at once
// (a forced close, so no OnFileClose follows).
class FileWriterWrapper : public FileWriter {
 public:
  FileWriterWrapper(std::unique_ptr<FileWriter::Request> request,
                    std::shared_ptr<base::threading::Looper> looper,
                    FileWriter::Delegate* delegate);
  ~FileWriterWrapper() override;

  bool Open() override;
  int Write(BufferList buffers) override;
  int Write(Buffer buffer) override;
  bool Close(bool force) override;
  int Truncate(int64_t size) override;

 private:
  base::SharedPtrHolder<FileWriterAsyncImpl> impl_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_WRITER_WRAPPER_H_
