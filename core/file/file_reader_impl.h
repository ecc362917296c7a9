// The implementation behind a FileReader.
#ifndef XQT_CORE_FILE_FILE_READER_IMPL_H_
#define XQT_CORE_FILE_FILE_READER_IMPL_H_

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/file/file_reader.h"

namespace base::file {

// FileReaderImpl runs every step on its looper's thread; Start, Read and
// Stop only post steps (Stop through Execute, so on the looper it acts at
// once). Each posted step and the read in flight hold a strong reference,
// so they always run on a living object; the active flag and the cleared
// delegate make them harmless after Stop.
//
// At most one read is in flight and the descriptor is closed only when
// none is, so the thread pool never reads from a closed or reused number.
class FileReaderImpl : public base::support_weak_shared_from_this<FileReaderImpl> {
 public:
  FileReaderImpl(std::unique_ptr<FileReader::Request> request,
                 std::shared_ptr<base::threading::Looper> looper,
                 FileReader* reader,
                 FileReader::Delegate* delegate);
  ~FileReaderImpl();
  FileReaderImpl(const FileReaderImpl&) = delete;
  FileReaderImpl& operator=(const FileReaderImpl&) = delete;

  void Start();
  void Read();
  void Stop();

 private:
  struct ReadRequest;

  void DoOpen();
  void DoRead();
  void OnReadDone(ssize_t result);
  void HandleChunk(size_t length);
  void HandleError(int code);
  void CloseHandle();
  static void OnUvRead(uv_fs_t* request);

  std::atomic<bool> active_{true};
  uv_loop_t* loop_ = nullptr;  // set by the open step
  int file_handle_ = -1;
  int64_t bytes_read_ = 0;
  int64_t file_size_ = 0;
  bool reading_ = false;  // a read is in flight
  bool ended_ = false;    // OnReadEnd was given
  FileReader* reader_;
  FileReader::Delegate* delegate_;
  const std::shared_ptr<base::threading::Looper> looper_;
  const std::unique_ptr<FileReader::Request> request_;
  std::unique_ptr<std::vector<char>> buffer_;
  std::recursive_mutex lock_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_READER_IMPL_H_
