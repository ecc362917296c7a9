// A file mapped into memory whole, grown to the size its user asks for.
#ifndef XQT_MMAP_MEMORY_MAPPING_H_
#define XQT_MMAP_MEMORY_MAPPING_H_

#include <functional>
#include <memory>
#include <string>

#include "xqt/export.h"

namespace base::mmap_file {

enum InitializeResult {
  kMapped = 0,     // no growth was needed; mapped at the current size
  kIncreased = 1,  // created or lengthened; mapped at the requested size
  kFailed = 2,
};

// The file is held exclusively while open: a second mapping of the same
// file, in this process or another, cannot be made. The mapping never
// shortens its file and has no growth policy of its own. Files longer than
// 4 GiB - 1 bytes are refused (sizes are 32-bit).
//
// A mapping has no lock: its owner uses it from one thread at a time, and
// takes Data() again after a growth, since the view moves.
class XQT_EXPORT MemoryMapping {
 public:
  virtual ~MemoryMapping();
  // The view, null when not mapped.
  virtual void* Data() const = 0;
  // The mapped size, which is the file size while mapped; 0 when not mapped.
  virtual unsigned int Size() const = 0;
  // Makes the file at least `size` bytes long and maps it whole.
  virtual InitializeResult IncreaseFileIfNeeded(unsigned int size) = 0;
  // Opens (or creates) the file; maps nothing yet.
  virtual bool Init() = 0;
  // Unmaps and closes the file; the destructor does the same.
  virtual void Close() = 0;
};

using MappingCallback = std::function<void(const MemoryMapping&, InitializeResult)>;

// Opens path (UTF-8), brings it to at least `size` bytes and maps it whole;
// the callback, when set, is told whether the file grew. Null, without a
// callback, on any failure.
XQT_EXPORT std::unique_ptr<MemoryMapping> Mmap(const std::string& path,
                                               unsigned int size,
                                               MappingCallback callback);

}  // namespace base::mmap_file

#endif  // XQT_MMAP_MEMORY_MAPPING_H_
