// The implementations behind a FileWriter: the synchronous file steps and
// the queued asynchronous writer built on them.
#ifndef XQT_CORE_FILE_FILE_WRITER_IMPL_H_
#define XQT_CORE_FILE_FILE_WRITER_IMPL_H_

#include <uv.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/threading/uv_request.h"
#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/file/file_writer.h"

namespace base::file {

// FileWriterImpl owns the descriptor and the position and does the
// synchronous steps (open, close, truncate) on the calling thread.
class FileWriterImpl : public base::support_weak_shared_from_this<FileWriterImpl> {
 public:
  explicit FileWriterImpl(std::shared_ptr<FileWriter::Request> request);
  virtual ~FileWriterImpl();
  FileWriterImpl(const FileWriterImpl&) = delete;
  FileWriterImpl& operator=(const FileWriterImpl&) = delete;

 protected:
  // Opens `path` unless a descriptor is held; 0 or a negative libuv code.
  int OpenSync();
  // 0, -1 when nothing was open, or a negative libuv code (the descriptor
  // is kept then).
  int CloseSync();
  int TruncateSync(int64_t size);

  int64_t position_;
  int file_handle_;
  bool appending_ = false;  // opened here with UV_FS_O_APPEND
  const std::shared_ptr<FileWriter::Request> request_;
};

// FileWriterAsyncImpl runs every step on its looper's thread, where it
// keeps a queue of buffers (and truncations, so they happen in call order)
// and at most one write in flight. The write request holds the writer and
// its buffers until its completion has run; the descriptor is closed only
// when no write is in flight.
//
// A call made on the looper's thread while one of the writer's own steps
// runs (from inside its delegate, as a caller that writes the next piece
// from OnFileWrite does) is not posted when no posted call of the writer
// is still waiting: it runs as soon as that step ends, in call order, just
// where the posted task would have run, without waiting for the looper to
// come back to its queue (a looper's post to itself waits for its tick).
class FileWriterAsyncImpl : public FileWriterImpl {
 public:
  FileWriterAsyncImpl(std::shared_ptr<FileWriter::Request> request,
                      std::shared_ptr<base::threading::Looper> looper,
                      FileWriter* writer,
                      FileWriter::Delegate* delegate);
  ~FileWriterAsyncImpl() override;

  bool Open();
  int Write(FileWriter::BufferList buffers);
  bool Close(bool force);
  int Truncate(int64_t size);

 private:
  using BufferVector = std::vector<FileWriter::Buffer>;
  struct Item {
    FileWriter::Buffer buffer;  // null for a truncation
    int64_t truncate_to = -1;
  };
  struct WriteData;
  // A write in flight holds its data, and through it the writer.
  using WriteRequest = base::threading::UvRequest<uv_fs_t, std::shared_ptr<WriteData>>;

  std::shared_ptr<FileWriterAsyncImpl> Self();
  bool Refused() const;
  using Step = std::function<void(FileWriterAsyncImpl&)>;
  // Posts `step` (holding a weak reference, or a strong one with
  // `keep_alive`), or keeps it for the end of the running step (see above).
  bool Schedule(Step step, bool keep_alive = false);
  // Runs a looper entry point, then every step kept while it ran.
  void RunStep(const std::function<void()>& step);
  void DoOpen();
  void DoWrite(const std::shared_ptr<BufferVector>& buffers);
  void DoTruncate(int64_t size);
  void DoGracefulClose();
  void TryWriteFromQueue();
  bool StartWrite(const std::shared_ptr<WriteData>& data);
  void OnWriteDone(const std::shared_ptr<WriteData>& data, ssize_t result);
  // Ends the writer with OnFileClose(code): closes the file, drops the queue.
  void Fail(int code);
  void CloseAndNotify();
  void NotifyClose(int64_t result);
  static void OnUvWrite(uv_fs_t* request);

  uv_loop_t* const loop_;  // null: the looper runs no event loop
  bool idle_ = true;
  bool close_pending_ = false;  // the graceful close step ran
  std::atomic<bool> active_{true};
  std::atomic<bool> opened_{false};
  std::atomic<bool> close_asked_{false};
  std::atomic<bool> finished_{false};  // OnFileClose was given (or is due)
  FileWriter::Delegate* delegate_;
  FileWriter* writer_;
  base::RecursiveMutex lock_;
  const std::shared_ptr<base::threading::Looper> looper_;
  std::deque<Item> queue_;
  std::atomic<int> posted_{0};  // posted calls not yet run
  bool in_step_ = false;        // looper thread only
  std::deque<Step> kept_;       // looper thread only
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_WRITER_IMPL_H_
