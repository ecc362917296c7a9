// Reading one file in chunks on an event-loop looper.
#ifndef XQT_FILE_FILE_READER_H_
#define XQT_FILE_FILE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::file {

// A FileReader reads one file from start to end in chunks of at most
// `chunk_size` bytes and hands each chunk to its delegate, on the looper it
// was made with. That looper must run an event loop (loopers 2 to 5); on a
// window looper the reader refuses to start and reports a failure.
//
// Start, Read and Stop may be called from any thread, also from inside a
// delegate call. Every delegate call runs on the looper's thread under the
// reader's lock (but see CreateFileReader for a reader without a looper);
// once Stop has returned no delegate call is running and
// none follows. OnReadEnd comes exactly once unless the reader is stopped.
class XQT_EXPORT FileReader {
 public:
  struct XQT_EXPORT Request {
    Request();
    Request(const Request&);
    Request(Request&&) noexcept;
    ~Request();
    Request& operator=(const Request&);
    Request& operator=(Request&&) noexcept;

    std::string path;  // UTF-8
    // Lock the file against other exclusive openers while it is read.
    bool exclusive = true;
    // Read the next chunk without being asked; otherwise one chunk per Read.
    bool auto_read = true;
    int chunk_size = 65536;
  };

  class XQT_EXPORT Delegate {
   public:
    Delegate() = default;
    Delegate(const Delegate&) = default;
    Delegate& operator=(const Delegate&) = default;
    virtual ~Delegate();

    // The file is open; `size` is its size at that moment.
    virtual void OnReadStart(FileReader* reader, int64_t size) = 0;
    // The next `length` bytes; `data` is valid during the call only.
    virtual void OnReadData(FileReader* reader, const char* data, size_t length) = 0;
    // 0 and "" once every byte was delivered (an empty file included); 1 and
    // the event loop's error name and text, as "ENOENT(no such file or
    // directory)", on failure.
    virtual void OnReadEnd(FileReader* reader, int result, const char* message) = 0;
  };

  FileReader() = default;
  FileReader(const FileReader&) = default;
  FileReader& operator=(const FileReader&) = default;
  virtual ~FileReader();

  // Opens the file on the looper and, with auto_read, reads it. Call once.
  virtual void Start() = 0;
  // Reads the next chunk (without auto_read); ignored while a chunk is
  // being read and after the end.
  virtual void Read() = 0;
  virtual void Stop() = 0;
};

// A null request reads with every default. A null looper is the calling
// thread's; without one the reader's Start fails at once, on the calling
// thread, with OnReadEnd(1, "ECANCELED(...)"). The delegate is kept, not
// owned, and may be null.
XQT_EXPORT std::unique_ptr<FileReader> CreateFileReader(
    std::unique_ptr<FileReader::Request> request,
    std::shared_ptr<base::threading::Looper> looper,
    FileReader::Delegate* delegate);

}  // namespace base::file

#endif  // XQT_FILE_FILE_READER_H_
