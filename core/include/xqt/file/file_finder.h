// Listing the entries of one directory on an event-loop looper.
#ifndef XQT_FILE_FILE_FINDER_H_
#define XQT_FILE_FILE_FINDER_H_

#include <functional>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::file {

// A FileFinder lists one directory (not its subdirectories) and hands each
// entry's bare name and kind to its callback, then the end marker: the
// empty name with kind kOther. Links are delivered as links and never
// followed. A directory that cannot be read gives the end marker alone.
//
// Search, Stop and the destructor may be called from any thread. The
// callback runs on the looper's thread under the finder's lock; once Stop
// has returned none is running and none follows, not even an end marker.
// Without a looper that takes the search, the end marker comes at once on
// the calling thread.
class XQT_EXPORT FileFinder {
 public:
  enum Kind : int { kOther = 0, kFile = 1, kDirectory = 2, kLink = 3 };
  // (finder, name valid during the call, kind) → true for the next entry.
  using Callback = std::function<bool(FileFinder* finder, const char* name, int kind)>;

  FileFinder() = default;
  FileFinder(const FileFinder&) = default;
  FileFinder& operator=(const FileFinder&) = default;
  virtual ~FileFinder();

  // Several searches may run at once; each ends with its own end marker.
  virtual void Search(const std::string& directory) = 0;
  virtual void Stop() = 0;
};

// A null looper is the calling thread's. The looper must run an event loop
// (loopers 2 to 5). A null callback hears nothing.
XQT_EXPORT std::unique_ptr<FileFinder> CreateFileFinder(
    std::shared_ptr<base::threading::Looper> looper,
    FileFinder::Callback callback);

}  // namespace base::file

#endif  // XQT_FILE_FILE_FINDER_H_
