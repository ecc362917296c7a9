// Keeping one directory under a size cap on an event-loop looper.
#ifndef XQT_FILE_DIR_CLEANER_H_
#define XQT_FILE_DIR_CLEANER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::file {

// A DirCleaner lists its directory (not its subdirectories), asks its
// delegate about each entry, and removes the candidates, by default the
// oldest first, until their total size is at most the cap. Entries are
// looked at and removed without following links: a link is measured and
// removed as a link, never its target.
//
// Start, Stop and the destructor may be called from any thread. The scan,
// the clean and both delegate calls run on the looper's thread, under the
// cleaner's lock; once Stop has returned no delegate call is running and
// none follows. The delegate may call Stop.
class XQT_EXPORT DirCleaner {
 public:
  struct XQT_EXPORT CompareEntity {
    std::string name;
    uint64_t size = 0;
    uint64_t mtime = 0;  // milliseconds
  };
  // Comes-before order for removal.
  using Compare = std::function<bool(const CompareEntity&, const CompareEntity&)>;

  struct XQT_EXPORT Request {
    Request();
    Request(const Request&);
    Request(Request&&) noexcept;
    ~Request();
    Request& operator=(const Request&);
    Request& operator=(Request&&) noexcept;

    std::string directory;  // UTF-8
    int64_t reserved = 0;
    uint64_t max_total_size = 52428800;
    // Empty: oldest first, then smaller, then by name.
    Compare compare;
  };

  // What the delegate sets `action` to.
  enum Action : int { kCandidate = 0, kRemove = 1, kKeep = 2 };

  class XQT_EXPORT Delegate {
   public:
    Delegate() = default;
    Delegate(const Delegate&) = default;
    Delegate& operator=(const Delegate&) = default;
    virtual ~Delegate();

    // `kind` as FileFinder gives it; `action` arrives as kCandidate; any
    // value other than kCandidate and kRemove keeps the entry.
    virtual void OnFileFound(DirCleaner* cleaner, const char* name, int kind, int* action) = 0;
    // Entry names, each list in the order of the attempts.
    virtual void OnCleanDone(DirCleaner* cleaner,
                             std::vector<std::string> removed,
                             std::vector<std::string> failed) = 0;
  };

  DirCleaner() = default;
  DirCleaner(const DirCleaner&) = default;
  DirCleaner& operator=(const DirCleaner&) = default;
  virtual ~DirCleaner();

  // One scan and one clean per call.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// The default removal order.
XQT_EXPORT bool OldestFirst(const DirCleaner::CompareEntity& a, const DirCleaner::CompareEntity& b);

// A null request cleans nothing (an empty directory name). A null looper
// is the calling thread's; without one Start reports at once, on the
// calling thread, a clean that removed nothing and failed the directory
// itself (its path as the one failed name). The delegate is kept, not owned.
XQT_EXPORT std::unique_ptr<DirCleaner> CreateDirCleaner(
    std::unique_ptr<DirCleaner::Request> request,
    DirCleaner::Delegate* delegate,
    std::shared_ptr<base::threading::Looper> looper);

}  // namespace base::file

#endif  // XQT_FILE_DIR_CLEANER_H_
