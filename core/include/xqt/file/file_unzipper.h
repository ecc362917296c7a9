// Extracting a zip archive into a directory on an event-loop looper.
#ifndef XQT_FILE_FILE_UNZIPPER_H_
#define XQT_FILE_FILE_UNZIPPER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::file {

// A FileUnzipper extracts every entry of an archive, in stored order, into
// its destination: directories, regular files (written through a
// FileWriter) and symbolic links. Names flagged UTF-8 or made on a host
// other than MS-DOS are taken as UTF-8, the others converted from code
// page 936 (GBK).
//
// Nothing is ever written outside the destination: a name that is absolute,
// has a drive letter or a ".." component is not extracted; every file and
// directory is made one component at a time without following a link, an
// existing entry is unlinked before a file or link is made in its place;
// links are made last, only with relative targets of at most 4,096 bytes
// that stay inside; and the entries and bytes of one archive have caps.
// An entry left out for these reasons does not fail the job.
//
// Start, Stop and the destructor may be called from any thread and only
// post. Every step and the callback run on the looper's thread; a run that
// is not stopped calls back once. Without a looper that takes the run,
// Start reports the failure at once.
class XQT_EXPORT FileUnzipper {
 public:
  struct XQT_EXPORT Request {
    Request();
    Request(const Request&);
    Request(Request&&) noexcept;
    ~Request();
    Request& operator=(const Request&);
    Request& operator=(Request&&) noexcept;

    std::string zip_path;  // UTF-8
    std::string dest_dir;  // UTF-8; made when missing
    // Extract over an existing entry; when false such entries are skipped.
    bool overwrite = true;
    // An archive with more entries fails before extracting any.
    uint64_t max_entries = 1u << 20;
    // Extraction fails once its entries' data would pass this many bytes.
    uint64_t max_total_size = 64ull << 30;
  };

  struct XQT_EXPORT Response {
    Response();
    Response(const Response&);
    Response(Response&&) noexcept;
    ~Response();
    Response& operator=(const Response&);
    Response& operator=(Response&&) noexcept;

    int error = 0;  // 0 success, 1 failure
  };

  // The unzipper (null once stopped) and a response that lives for the call.
  using Callback = std::function<void(FileUnzipper*, Response*)>;

  FileUnzipper() = default;
  FileUnzipper(const FileUnzipper&) = default;
  FileUnzipper& operator=(const FileUnzipper&) = default;
  virtual ~FileUnzipper();

  // False after Stop. Call once.
  virtual bool Start() = 0;
  // Stops between entries; what was extracted stays. No callback follows.
  virtual void Stop() = 0;
};

// A null request extracts no archive (the run fails). A null looper is the
// calling thread's. The looper must run an event loop (loopers 2 to 5).
XQT_EXPORT std::unique_ptr<FileUnzipper> CreateFileUnzipper(
    std::unique_ptr<FileUnzipper::Request> request,
    std::shared_ptr<base::threading::Looper> looper,
    FileUnzipper::Callback callback);

}  // namespace base::file

#endif  // XQT_FILE_FILE_UNZIPPER_H_
