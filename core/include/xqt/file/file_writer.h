// Writing byte buffers into one file on an event-loop looper.
#ifndef XQT_FILE_FILE_WRITER_H_
#define XQT_FILE_FILE_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::file {

// A FileWriter queues the buffers it is handed and writes them in order,
// one vectored write of up to four buffers at a time, on the looper it was
// made with; it reports the open, each finished write and the close to its
// delegate there. The looper must run an event loop (loopers 2 to 5): on a
// window looper Open refuses with false.
//
// Every operation may be called from any thread, also from inside a
// delegate call; they take effect on the looper in the order they were
// made (a forced Close made on the looper's thread at once). Delegate calls
// run under the writer's lock; once a forced Close has returned no
// delegate call is running and none follows. OnFileClose comes at most once.
class XQT_EXPORT FileWriter {
 public:
  using Buffer = std::unique_ptr<std::vector<uint8_t>>;
  using BufferList = std::unique_ptr<std::vector<Buffer>>;

  struct XQT_EXPORT Request {
    Request();
    Request(const Request&);
    Request(Request&&) noexcept;
    ~Request();
    Request& operator=(const Request&);
    Request& operator=(Request&&) noexcept;

    // A descriptor already open for writing, used instead of `path` and
    // closed in the end; -1 to open `path`.
    int file_handle = -1;
    // Where the first write goes; -1 appends from the file's current size.
    int64_t offset = -1;
    // A hint with no effect on this platform.
    bool use_file_map = false;
    // Lock the file against other exclusive openers while it is written.
    bool exclusive = true;
    std::string path;  // UTF-8
  };

  class XQT_EXPORT Delegate {
   public:
    Delegate() = default;
    Delegate(const Delegate&) = default;
    Delegate& operator=(const Delegate&) = default;
    virtual ~Delegate();

    // The file is open; the next write goes to `position`.
    virtual void OnFileOpen(FileWriter* writer, int64_t position) = 0;
    // One write of `written` bytes finished; the position after it.
    virtual void OnFileWrite(FileWriter* writer, int64_t written, int64_t position) = 0;
    // The file is closed: `result` is the final position (0 or more), or the
    // event loop's negative error code when opening, sizing, writing,
    // truncating or closing it failed.
    virtual void OnFileClose(FileWriter* writer, int64_t result) = 0;
  };

  FileWriter() = default;
  FileWriter(const FileWriter&) = default;
  FileWriter& operator=(const FileWriter&) = default;
  virtual ~FileWriter();

  // Opens the file on the looper. False when refused: after a forced
  // close, on a second call, or on a looper without an event loop.
  virtual bool Open() = 0;
  // 0 when taken, -1 when refused: after Close, after a failure, or after
  // a forced close.
  virtual int Write(BufferList buffers) = 0;
  virtual int Write(Buffer buffer) = 0;
  // force false: closes once everything accepted before has been written,
  // then reports OnFileClose. force true: closes at once, reports nothing
  // and drops the delegate. False after a forced close.
  virtual bool Close(bool force) = 0;
  // Cuts the file to `size` bytes after the writes accepted before it;
  // 0 when taken, -1 when refused (as Write).
  virtual int Truncate(int64_t size) = 0;
};

// A null request writes with every default. A null looper is the calling
// thread's; without one Open returns false. The delegate is kept, not owned,
// and may be null.
XQT_EXPORT std::unique_ptr<FileWriter> CreateFileWriter(
    std::unique_ptr<FileWriter::Request> request,
    std::shared_ptr<base::threading::Looper> looper,
    FileWriter::Delegate* delegate);

}  // namespace base::file

#endif  // XQT_FILE_FILE_WRITER_H_
