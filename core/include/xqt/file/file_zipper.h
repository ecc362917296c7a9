// Writing one zip archive from files and directories on an event-loop
// looper.
#ifndef XQT_FILE_FILE_ZIPPER_H_
#define XQT_FILE_FILE_ZIPPER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::file {

// A FileZipper deflates each input file into one entry of a new archive:
// file inputs first, under their file names, then the regular files of
// each directory input, breadth-first, under their paths from the
// directory's parent ("dir/sub/file"). Names are stored with "/"
// separators; names beyond ASCII carry the UTF-8 flag. Directories get no
// entry of their own, and links met in a directory walk are not followed
// (so a cycle of links cannot make it endless). The archive's comment is
// "zip by xqt".
//
// Start, Stop and the destructor may be called from any thread and only
// post. Every step and the callback run on the looper's thread; the
// callback comes once for a run that ends by itself, never after Stop.
// Without a looper that takes the run, Start reports the failure at once.
class XQT_EXPORT FileZipper {
 public:
  struct XQT_EXPORT Request {
    Request();
    Request(const Request&);
    Request(Request&&) noexcept;
    ~Request();
    Request& operator=(const Request&);
    Request& operator=(Request&&) noexcept;

    // Read each input with the exclusive lock.
    bool exclusive = true;
    // On a read or write error, write the error text into the entry and
    // go on instead of failing.
    bool continue_on_error = false;
    std::string zip_path;             // UTF-8
    std::vector<std::string> inputs;  // UTF-8 paths of files and directories
  };

  struct XQT_EXPORT Response {
    Response();
    Response(const Response&);
    Response(Response&&) noexcept;
    ~Response();
    Response& operator=(const Response&);
    Response& operator=(Response&&) noexcept;

    int error = 0;        // 0 success, 1 failure
    std::string message;  // the archive path on success
  };

  // The zipper (null once stopped) and a response that lives for the call.
  using Callback = std::function<void(FileZipper*, Response*)>;

  FileZipper() = default;
  FileZipper(const FileZipper&) = default;
  FileZipper& operator=(const FileZipper&) = default;
  virtual ~FileZipper();

  // False after Stop. Call once.
  virtual bool Start() = 0;
  // Closes the archive written so far (the current entry cut short), and
  // with `remove_output` removes it. No callback follows. The destructor
  // stops with remove_output true.
  virtual void Stop(bool remove_output) = 0;
};

// A null request zips nothing into no path (the run fails). A null looper
// is the calling thread's. The looper must run an event loop (loopers 2
// to 5).
XQT_EXPORT std::unique_ptr<FileZipper> CreateFileZipper(
    std::unique_ptr<FileZipper::Request> request,
    std::shared_ptr<base::threading::Looper> looper,
    FileZipper::Callback callback);

}  // namespace base::file

#endif  // XQT_FILE_FILE_ZIPPER_H_
