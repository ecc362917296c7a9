// Copying the regular files of a directory tree with progress.
#ifndef XQT_FILE_DIR_COPYER_H_
#define XQT_FILE_DIR_COPYER_H_

#include <memory>
#include <string>
#include <unordered_set>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::file {

// A DirCopyer collects the regular files of `src_dir` (breadth-first,
// optionally only the top directory and only some extensions; empty files
// and links are left out) and then copies them one at a time to the same
// relative paths under `dst_dir`. Links are never followed: not in the
// source, and not at the destination, where each file is copied to a
// temporary file beside its target and renamed over it (a link planted at
// the target is replaced, not written through), and a destination
// directory that is a link is not entered (the file fails).
//
// Start, Stop and the destructor may be called from any thread. The work
// runs on the work looper (which must run an event loop); the delegate is
// called on the callback looper, or on the work looper when none was
// given, under the copier's lock. Once Stop has returned no delegate call
// is running and none follows. Without a work looper that takes the run,
// Start reports OnDirCopyEnd with error 1 at once, on the calling thread.
class XQT_EXPORT DirCopyer {
 public:
  struct XQT_EXPORT Request {
    Request();
    Request(const Request&);
    Request(Request&&) noexcept;
    ~Request();
    Request& operator=(const Request&);
    Request& operator=(Request&&) noexcept;

    std::string src_dir;  // UTF-8
    std::string dst_dir;  // UTF-8
    // When not empty, only files whose extension (after the last dot,
    // case-sensitive) is listed.
    std::unordered_set<std::string> extensions;
    bool recursive = true;
  };

  struct XQT_EXPORT Response {
    Response();
    Response(const Response&);
    Response(Response&&) noexcept;
    ~Response();
    Response& operator=(const Response&);
    Response& operator=(Response&&) noexcept;

    int error = 0;  // 1 when done differs from total
    int total = 0;  // files collected
    int done = 0;   // files processed, copied or failed
    std::string dst_dir;
  };

  class XQT_EXPORT Delegate {
   public:
    Delegate() = default;
    Delegate(const Delegate&) = default;
    Delegate& operator=(const Delegate&) = default;
    virtual ~Delegate();

    // Collecting is over; copying begins.
    virtual void OnDirCopyBegin() {}
    // One file was processed; `ok` when it was copied.
    virtual void OnDirCopyProgress(const std::string& /*src_path*/,
                                   const std::string& /*dst_path*/,
                                   unsigned int /*total*/,
                                   unsigned int /*done*/,
                                   bool /*ok*/) {}
    virtual void OnDirCopyEnd(const Response& response) = 0;
  };

  DirCopyer() = default;
  DirCopyer(const DirCopyer&) = default;
  DirCopyer& operator=(const DirCopyer&) = default;
  virtual ~DirCopyer();

  // Starts a run; again after OnDirCopyEnd for a new one. Nothing happens
  // when `src_dir` or `dst_dir` is empty.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// A null request copies nothing (empty directories). A null work looper is
// the calling thread's; the callback looper may be null.
XQT_EXPORT std::unique_ptr<DirCopyer> CreateDirCopyer(
    std::unique_ptr<DirCopyer::Request> request,
    DirCopyer::Delegate* delegate,
    std::shared_ptr<base::threading::Looper> work_looper,
    std::shared_ptr<base::threading::Looper> callback_looper);

}  // namespace base::file

#endif  // XQT_FILE_DIR_COPYER_H_
