#ifndef XQT_COMMON_LOG_MMAP_CACHE_H_
#define XQT_COMMON_LOG_MMAP_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "xqt/mmap/memory_mapping.h"

namespace base::log {

// The logger's crash-surviving line cache: a mapped file holding a 6-byte
// header (version, uint16 = 1; used length, int32; both little-endian)
// followed by `used` bytes of log text. Text appended here is in the file's
// pages at once, so it outlives a crash of the process.
//
// A header that is not version 1, or whose used length does not fit the
// file, is reset to empty when the cache is made. Only the logger's worker
// thread touches a cache.
//
// Another process may cut the file while it is mapped. Every access to the
// view is guarded: a cut under it ends that access and leaves the cache
// broken (Broken() true, empty, every later call doing nothing), for its
// owner to give up.
class MMapCache {
 public:
  static constexpr unsigned int kHeaderSize = 6;
  static constexpr uint16_t kVersion = 1;

  explicit MMapCache(std::unique_ptr<mmap_file::MemoryMapping> mapping);
  ~MMapCache();
  MMapCache(const MMapCache&) = delete;
  MMapCache& operator=(const MMapCache&) = delete;

  // Appends as much of the line as fits; one byte of the file stays unused.
  // Returns the count stored.
  size_t Append(const std::string& line);
  // The text, for handing to the kernel (write(2)), which reports a cut
  // file as a short write, not a fault; the caller reads no byte itself.
  const char* ContentData() const;
  size_t ContentSize() const;
  bool IsEmpty() const { return ContentSize() == 0; }
  // Version 1, used 0; the old text stays in the file but no longer counts.
  void Clear();
  // Removes the first n bytes of the text (all of it when n is larger),
  // keeping the rest: what a partial write-out did not reach.
  void DropFront(size_t n);
  size_t OccupiedSize() const { return ContentSize() + kHeaderSize; }
  size_t WriteOutThreshold() const { return Size() / 3; }
  unsigned int Size() const;
  void Close();
  // The file was cut under the view; nothing more is read or written.
  bool Broken() const { return broken_; }

  uint16_t Version() const;
  void SetVersion(uint16_t version);
  int32_t UsedLength() const;
  void SetUsedLength(int32_t used);

 private:
  char* View() const;
  // Runs `access` on the view guarded against a cut of the file; false, and
  // the cache broken, when one stopped it.
  template <typename Access>
  bool Guarded(Access&& access) const;
  // The used length when it fits: 0 <= used <= size - 6.
  bool UsedLengthFits(int64_t used) const;

  std::unique_ptr<mmap_file::MemoryMapping> mapping_;
  // The header's used length as last written; the file is held exclusively,
  // so no one else changes it.
  // Both change when a read finds the file cut, hence mutable.
  mutable size_t used_ = 0;
  mutable bool broken_ = false;
};

}  // namespace base::log

#endif  // XQT_COMMON_LOG_MMAP_CACHE_H_
