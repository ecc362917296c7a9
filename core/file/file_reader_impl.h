// The implementation behind a FileReader.
#ifndef XQT_CORE_FILE_FILE_READER_IMPL_H_
#define XQT_CORE_FILE_FILE_READER_IMPL_H_

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/threading/uv_request.h"
#include "xqt/base/mutex.h"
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
//
// A Read made on the looper's thread while one of the reader's own steps
// runs (from inside its delegate) is not posted when no posted step of the
// reader is still waiting: the read step runs as soon as that step ends,
// after the delegate call has returned, just where the posted step would
// have run, without waiting for the looper to come back to its queue (a
// looper's post to itself waits for its tick).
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
  // A read in flight holds the reader.
  using ReadRequest = base::threading::UvRequest<uv_fs_t, std::shared_ptr<FileReaderImpl>>;

  // Posts a step holding a strong reference; false when the looper refused it.
  bool Post(void (FileReaderImpl::*step)());
  // Runs a looper entry point, then the read kept while it ran.
  template <typename Step>
  void RunStep(Step&& step);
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
  bool reading_ = false;        // a read is in flight
  bool ended_ = false;          // OnReadEnd was given
  bool in_step_ = false;        // looper thread only
  bool read_kept_ = false;      // looper thread only
  std::atomic<int> posted_{0};  // posted steps not yet run
  FileReader* reader_;
  FileReader::Delegate* delegate_;
  const std::shared_ptr<base::threading::Looper> looper_;
  const std::unique_ptr<FileReader::Request> request_;
  std::unique_ptr<std::vector<char>> buffer_;
  base::RecursiveMutex lock_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_READER_IMPL_H_
