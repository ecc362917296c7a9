// One file of a store, mapped whole, with its 128-byte metadata head
// (format version, used size, data offset).
#ifndef XQT_COMMON_DKV_KV_MEMORY_MAPPING_H_
#define XQT_COMMON_DKV_KV_MEMORY_MAPPING_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/dkv/fatal_error_reporter.h"
#include "xqt/mmap/memory_mapping.h"

namespace base::dkv {

namespace fb {
struct KVMetadata;
}

// Opens and maps the file, validates its metadata or writes fresh metadata
// of the requested version, hands out pointers checked against the used
// region [128, used size), and appends at the used end, growing the file to
// powers of two. A file whose metadata cannot be read is left untouched and
// unusable; a damaged one that held data is copied aside (path + the damage
// suffix) before fresh metadata empties it.
//
// No lock: used under its store's thread rule. Pointers stay valid until the
// next append that grows the file.
class KVMemoryMapping : public FatalErrorReporter {
 public:
  static constexpr int kDataOffset = 128;
  // Sizes and offsets stay within int32: an append past this is refused.
  static constexpr uint64_t kMaxFileSize = uint64_t{1} << 31;

  struct Span {
    uint8_t* begin = nullptr;
    uint8_t* end = nullptr;
    int data_offset = 0;
  };

  // `damaged_suffix` names the copy kept of a damaged file.
  KVMemoryMapping(const std::string& path,
                  int version,
                  FatalErrorListener* listener,
                  const std::string& damaged_suffix);
  ~KVMemoryMapping() override;

  bool usable() const { return metadata_ != nullptr; }
  // Fresh metadata was written over a file that held data.
  bool reset_from_damage() const { return reset_from_damage_; }
  const std::string& path() const { return path_; }
  // The start of the view, null when not mapped. Moves when the file grows.
  const uint8_t* Base() const {
    return mapping_ ? static_cast<const uint8_t*>(mapping_->Data()) : nullptr;
  }

  // -1 without metadata.
  int StoredVersion() const;
  uint32_t UsedSize() const;
  uint32_t FileSize() const;
  Span DataSpan() const;
  bool InRange(int64_t offset) const;
  bool ContainsRange(const void* p, uint32_t length) const;
  // Null, with a fatal error, unless the byte (or the whole range) is used.
  uint8_t* GetData(int offset);
  uint8_t* GetData(int offset, uint32_t size);
  // The offset where `length` new bytes begin, already counted as used; -1.
  int AppendBytes(uint32_t length);
  void WriteBytes(int offset, const void* src, uint32_t length);
  // Writes the bytes past the used end, then counts them as used, so a crash
  // never leaves a used range that was not written. The offset, or -1.
  int AppendData(const void* src, uint32_t length);
  // Copies the whole file, as mapped, to path + suffix. False on failure.
  bool KeepCopy(const std::string& suffix);
  void Close();

 private:
  enum class Check { kValid, kRewrite, kUnreadable };
  void OnMapped(const base::mmap_file::MemoryMapping& mapping,
                base::mmap_file::InitializeResult result);
  Check ReadMetadata(const base::mmap_file::MemoryMapping& mapping,
                     base::mmap_file::InitializeResult result);
  int CheckMetadataBytes(const base::mmap_file::MemoryMapping& mapping);
  void WriteMetadata(uint8_t* base, int version, uint32_t used_size, int data_offset);
  void PointAtMetadata(uint8_t* base);
  // Room for `length` more bytes past the used end; false when refused.
  bool Reserve(uint32_t length, uint64_t* target);
  void SetUsedSize(uint32_t used);
  void ReportOutOfRange(int64_t offset);
  bool KeepBytes(const void* data, uint32_t size, const std::string& suffix);

  std::string path_;
  int version_;
  std::string damaged_suffix_;
  bool reset_from_damage_ = false;
  std::unique_ptr<base::mmap_file::MemoryMapping> mapping_;
  fb::KVMetadata* metadata_ = nullptr;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_KV_MEMORY_MAPPING_H_
