/*
 * Maps one store file and guards its head, a FlatBuffers table with the version, the used size and
 * the data offset. Opening runs OnMapped, which accepts the head, repairs its used size, rewrites
 * it or gives up; metadata_ then points into the view, or is null when the file is unusable.
 * Appends go through Reserve, which may grow the file and move the view, so offsets, not pointers,
 * are what callers can keep across an append. Reads and overwrites by offset are checked against
 * both the used size and the file size.
 */
#include "common/dkv/kv_memory_mapping.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "common/dkv/schema/kv_metadata_generated.h"
#include "platform/file_mapping.h"

namespace base::dkv {

namespace {

constexpr int kMetadataEnd = KVMemoryMapping::kDataOffset;
// The bytes a table of three fields takes (prefix, root offset, padding,
// vtable, table); the rest of the head up to 128 is zero.
constexpr size_t kMetadataBytes = 36;

// Returns n itself when it is a power of two, and 1 for 0; 5000 gives 8192. Reserve checks its
// limit first, which keeps the shift from running out of bits.
uint64_t NextPowerOfTwo(uint64_t n) {
  uint64_t p = 1;
  while (p < n)
    p <<= 1;
  return p;
}

}  // namespace

KVMemoryMapping::KVMemoryMapping(const std::string& path,
                                 int version,
                                 FatalErrorListener* listener,
                                 const std::string& damaged_suffix)
    : path_(path), version_(version), damaged_suffix_(damaged_suffix) {
  XQT_LOG(6) << path;
  // Must come before Mmap, whose callback can already report fatal errors.
  SetListener(listener);
  mapping_ = base::mmap_file::Mmap(
      path, xqt::platform::PageSize(),
      [this](const base::mmap_file::MemoryMapping& mapping,
             base::mmap_file::InitializeResult result) { OnMapped(mapping, result); });
  if (!mapping_ && !metadata_)
    DKV_FATAL(this) << "mmap file create failed";
  // The mapping and its metadata are kept or dropped together: a file whose head could not be read
  // is closed here, and later calls see null members and fail quietly or return their empty
  // values.
  if (!metadata_) {
    if (mapping_)
      mapping_->Close();
    mapping_.reset();
    return;
  }
  XQT_LOG(6) << path << ": version = " << metadata_->version()
             << ", used size = " << metadata_->used_size() << ", file size = " << FileSize()
             << ", data offset = " << metadata_->data_offset();
}

KVMemoryMapping::~KVMemoryMapping() {
  Close();
}

void KVMemoryMapping::Close() {
  // Cleared first because it points into the view that is about to be unmapped. A second call
  // finds both members null and does nothing.
  metadata_ = nullptr;
  if (mapping_)
    mapping_->Close();
  mapping_.reset();
}

void KVMemoryMapping::OnMapped(const base::mmap_file::MemoryMapping& mapping,
                               base::mmap_file::InitializeResult result) {
  if (result == base::mmap_file::kFailed) {
    DKV_FATAL(this) << "mmap file create failed";
    return;
  }
  uint8_t* base = static_cast<uint8_t*>(mapping.Data());
  switch (ReadMetadata(mapping, result)) {
    case Check::kValid:
      PointAtMetadata(base);
      break;
    case Check::kRewrite:
      // Used size equal to the data offset means no records, so the rewritten file starts as an
      // empty store.
      WriteMetadata(base, version_, kMetadataEnd, kMetadataEnd);
      break;
    // metadata_ stays null, which makes the constructor close the mapping with the file's bytes
    // left as they were.
    case Check::kUnreadable:
      break;
  }
}

void KVMemoryMapping::PointAtMetadata(uint8_t* base) {
  // Has to run again whenever the view may have moved, since the table is read and changed in
  // place.
  metadata_ = flatbuffers::GetMutableSizePrefixedRoot<fb::KVMetadata>(base);
}

// Checks go from raw bytes to table structure to field values, as each step relies on the one
// before. A result of kRewrite means the caller will overwrite the head, so any copy of the old
// bytes has to be made before returning it.
KVMemoryMapping::Check KVMemoryMapping::ReadMetadata(const base::mmap_file::MemoryMapping& mapping,
                                                     base::mmap_file::InitializeResult result) {
  uint8_t* base = static_cast<uint8_t*>(mapping.Data());
  const uint32_t file_size = mapping.Size();
  // Looked at only on the way to a rewrite; stops at the first byte set.
  auto held_data = [&]() {
    for (uint32_t i = 0; i < file_size; ++i) {
      if (base[i] != 0)
        return true;
    }
    return false;
  };
  // A new file, or an empty one just grown to its minimum size.
  if (result == base::mmap_file::kIncreased && !held_data())
    return Check::kRewrite;
  // A damaged head over a file that held data: keep the file before fresh
  // metadata empties it.
  auto rewrite_damaged = [&]() {
    if (held_data()) {
      // Set even if the copy then fails, because KVFilePair uses it to decide whether the partner
      // file must be kept too.
      reset_from_damage_ = true;
      if (KeepBytes(base, file_size, damaged_suffix_))
        DKV_FATAL(this) << "damaged file kept as " << path_ << damaged_suffix_;
    }
    return Check::kRewrite;
  };

  int code = CheckMetadataBytes(mapping);
  if (code != 0) {
    DKV_FATAL(this) << "check metadata failed: " << code;
    // Bytes that could not be read cannot be judged damaged, so the file is neither copied nor
    // rewritten.
    if (code == 3)
      return Check::kUnreadable;
    return rewrite_damaged();
  }
  // The table starts after the 4-byte size prefix. GetMutableSizePrefixedRoot does no checking of
  // its own, so the fields may be read only once this has passed.
  flatbuffers::Verifier verifier(base + 4, kMetadataBytes);
  if (!verifier.VerifyBuffer<fb::KVMetadata>(nullptr)) {
    DKV_FATAL(this) << "metadata verify failed";
    return rewrite_damaged();
  }
  fb::KVMetadata* table = flatbuffers::GetMutableSizePrefixedRoot<fb::KVMetadata>(base);
  const int version = table->version();
  const uint32_t used = table->used_size();
  const int data_offset = table->data_offset();
  const bool sane_head = version > 0 && data_offset == kMetadataEnd &&
                         static_cast<int64_t>(data_offset) <= static_cast<int64_t>(used);
  // Records are appended on whole words, so a used size off a word is damage
  // as much as one past the end.
  if (sane_head && used <= file_size && used % 4 == 0)
    return Check::kValid;
  DKV_FATAL(this) << "invalid metadata: version = " << version << ", used size = " << used
                  << ", file size = " << file_size << ", data offset = " << data_offset;
  // A used size of 5000 in a 4096-byte file becomes 4096, and 1002 in the same file becomes 1000.
  // CheckMetadataBytes has ensured that the file covers the head, so the result cannot fall below
  // the data offset. If the field cannot be changed in place, the head is rewritten instead.
  if (sane_head && table->mutate_used_size(std::min(used, file_size) & ~uint32_t{3})) {
    // Only the used size is wrong (a file cut short): keep what the file
    // still holds rather than discard it all.
    return Check::kValid;
  }
  return rewrite_damaged();
}

// Returns 0 when the head can be parsed, 1 for a file shorter than the head, 2 for a set byte in
// the padding and 3 for a failed read. ReadMetadata treats 3 apart from the others.
int KVMemoryMapping::CheckMetadataBytes(const base::mmap_file::MemoryMapping& mapping) {
  if (mapping.Size() < static_cast<unsigned>(kMetadataEnd))
    return 1;
  uint8_t head[kMetadataEnd];
  const void* fault = nullptr;
  // Reading a mapped page can fault on an I/O error; the guarded copy turns that into a return
  // code, and the padding check then works on the local copy.
  if (xqt::platform::GuardedRead(head, mapping.Data(), sizeof(head), &fault) != 0) {
    XQT_LOG(3) << "in-page error reading metadata: addr = " << reinterpret_cast<uintptr_t>(fault);
    return 3;
  }
  for (size_t i = kMetadataBytes; i < sizeof(head); ++i) {
    if (head[i] != 0)
      return 2;
  }
  return 0;
}

void KVMemoryMapping::WriteMetadata(uint8_t* base,
                                    int version,
                                    uint32_t used_size,
                                    int data_offset) {
  XQT_LOG(6) << "version = " << version << ", offset = " << data_offset
             << ", used size = " << used_size;
  flatbuffers::FlatBufferBuilder builder(1024);
  fb::KVMetadataBuilder table(builder);
  table.add_data_offset(data_offset);
  table.add_used_size(used_size);
  table.add_version(version);
  builder.FinishSizePrefixed(table.Finish());
  // If a schema change makes this exceed kMetadataBytes, that constant must grow too, or
  // CheckMetadataBytes will reject the head at the next open.
  const size_t size = builder.GetSize();
  std::memcpy(base, builder.GetBufferPointer(), size);
  if (size < static_cast<size_t>(kMetadataEnd))
    std::memset(base + size, 0, kMetadataEnd - size);
  PointAtMetadata(base);
}

int KVMemoryMapping::StoredVersion() const {
  return metadata_ ? metadata_->version() : -1;
}

uint32_t KVMemoryMapping::UsedSize() const {
  return metadata_ ? metadata_->used_size() : 0;
}

uint32_t KVMemoryMapping::FileSize() const {
  return mapping_ ? mapping_->Size() : 0;
}

// Covers the records from the data offset up to the used size, not to the end of the file; begin
// equals end in a fresh store. The pointers hold until the view is closed or moved by growth.
KVMemoryMapping::Span KVMemoryMapping::DataSpan() const {
  Span span;
  if (!mapping_ || !metadata_ || !mapping_->Data())
    return span;
  uint8_t* base = static_cast<uint8_t*>(mapping_->Data());
  span.begin = base + metadata_->data_offset();
  span.end = base + metadata_->used_size();
  span.data_offset = metadata_->data_offset();
  return span;
}

bool KVMemoryMapping::InRange(int64_t offset) const {
  if (!mapping_ || !metadata_ || !mapping_->Data())
    return false;
  return offset >= kMetadataEnd && offset < static_cast<int64_t>(metadata_->used_size()) &&
         offset < static_cast<int64_t>(mapping_->Size());
}

// Tests without reporting. Checking the first and last byte is enough because the valid area is
// one unbroken run; a zero length counts as outside.
bool KVMemoryMapping::ContainsRange(const void* p, uint32_t length) const {
  if (!mapping_ || !mapping_->Data() || length == 0)
    return false;
  const uint8_t* start = static_cast<const uint8_t*>(mapping_->Data());
  const uint8_t* at = static_cast<const uint8_t*>(p);
  if (at < start)
    return false;
  const uint64_t d = static_cast<uint64_t>(at - start);
  // Keeps the whole range within int offsets, written as a subtraction so that the sum is never
  // formed before it is known to fit.
  if (d > static_cast<uint64_t>(INT32_MAX) || static_cast<uint64_t>(INT32_MAX) - d < length)
    return false;
  return InRange(static_cast<int64_t>(d)) && InRange(static_cast<int64_t>(d + length - 1));
}

void KVMemoryMapping::ReportOutOfRange(int64_t offset) {
  DKV_FATAL(this) << "data access out of range: offset " << offset << " should >= " << kMetadataEnd
                  << " and < " << UsedSize() << " (used_size) and < " << FileSize()
                  << " (file_size)";
}

uint8_t* KVMemoryMapping::GetData(int offset) {
  if (!InRange(offset)) {
    ReportOutOfRange(offset);
    return nullptr;
  }
  return static_cast<uint8_t*>(mapping_->Data()) + offset;
}

uint8_t* KVMemoryMapping::GetData(int offset, uint32_t size) {
  if (!InRange(offset)) {
    ReportOutOfRange(offset);
    return nullptr;
  }
  // 64-bit: the end of a range near 2^31 must not wrap.
  const int64_t end = static_cast<int64_t>(offset) + size;
  // Catches a size of 0, where end equals offset.
  if (end <= offset) {
    DKV_FATAL(this) << "data access out of range: end " << end << ", offset >= " << offset
                    << ", size = " << size;
    return nullptr;
  }
  // The last byte is tested, not the end: offset 128 with size 16 fits a used size of 144, since
  // 143 is still inside.
  if (!InRange(end - 1)) {
    DKV_FATAL(this) << "data access out of range: end " << end << " should >= " << kMetadataEnd
                    << " and < " << UsedSize() << " (used_size) and < " << FileSize()
                    << " (file_size)";
    return nullptr;
  }
  return static_cast<uint8_t*>(mapping_->Data()) + offset;
}

// Makes room for length more bytes and sets target to the used size after the append, but leaves
// the used size for the caller to advance. With 4096 used, 100 more bytes need 4196, so the file
// grows to 8192. Pointers taken earlier may be stale after a success.
bool KVMemoryMapping::Reserve(uint32_t length, uint64_t* target) {
  if (!mapping_ || !metadata_) {
    XQT_LOG(3) << "failed: length = " << length;
    return false;
  }
  *target = static_cast<uint64_t>(metadata_->used_size()) + length;
  if (*target > kMaxFileSize) {
    DKV_FATAL(this) << "append out of range: used size = " << metadata_->used_size()
                    << ", length = " << length << ", limit = " << kMaxFileSize;
    return false;
  }
  const uint32_t file_size = mapping_->Size();
  if (file_size >= *target)
    return true;
  const uint64_t grown = NextPowerOfTwo(*target);
  base::mmap_file::InitializeResult result =
      mapping_->IncreaseFileIfNeeded(static_cast<unsigned>(grown));
  if (result == base::mmap_file::kIncreased) {
    PointAtMetadata(static_cast<uint8_t*>(mapping_->Data()));
    return true;
  }
  if (result == base::mmap_file::kFailed) {
    // A full disk, or the view could not be made again.
    DKV_FATAL(this) << "increase file failed: current size = " << file_size
                    << ", target size = " << grown;
    // With the view gone metadata_ would dangle, so both are dropped and the store acts as closed.
    // If the old view survived, it stays usable at its present size.
    if (!mapping_->Data()) {
      mapping_.reset();
      metadata_ = nullptr;
    }
    return false;
  }
  DKV_FATAL(this) << "unexpected increase result: current size = " << file_size
                  << ", target size = " << *target << ", result = " << result;
  return false;
}

void KVMemoryMapping::SetUsedSize(uint32_t used) {
  // Needs non-null metadata_; both append methods get here only after Reserve has succeeded.
  metadata_->mutate_used_size(used);
}

// Returns the offset of the new bytes, or -1. The bytes count as used before the caller has filled
// them, unlike in AppendData. Callers must pass whole words, as ReadMetadata takes a used size off
// a word for damage.
int KVMemoryMapping::AppendBytes(uint32_t length) {
  uint64_t target = 0;
  if (!Reserve(length, &target))
    return -1;
  // Read after Reserve, which may have pointed metadata_ at a new view.
  const uint32_t old_used = metadata_->used_size();
  SetUsedSize(static_cast<uint32_t>(target));
  return static_cast<int>(old_used);
}

void KVMemoryMapping::WriteBytes(int offset, const void* src, uint32_t length) {
  if (!mapping_ || !metadata_) {
    XQT_LOG(3) << "failed: offset = " << offset << ", length = " << length;
    return;
  }
  // Limited to bytes already in use, so this cannot extend the data; GetData reports a bad range
  // and nothing is written.
  if (uint8_t* to = GetData(offset, length))
    std::memcpy(to, src, length);
}

int KVMemoryMapping::AppendData(const void* src, uint32_t length) {
  uint64_t target = 0;
  if (!Reserve(length, &target))
    return -1;
  const uint32_t old_used = metadata_->used_size();
  // Copied before the used size moves, so a process that stops in between leaves the old size,
  // which covers no half-written record.
  std::memcpy(static_cast<uint8_t*>(mapping_->Data()) + old_used, src, length);
  SetUsedSize(static_cast<uint32_t>(target));
  return static_cast<int>(old_used);
}

bool KVMemoryMapping::KeepCopy(const std::string& suffix) {
  // Without a mapping this creates an empty file and still returns true if that works.
  return KeepBytes(mapping_ ? mapping_->Data() : nullptr, mapping_ ? mapping_->Size() : 0, suffix);
}

bool KVMemoryMapping::KeepBytes(const void* data, uint32_t size, const std::string& suffix) {
  std::string name = path_ + suffix;
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!out) {
    DKV_FATAL(this) << "cannot keep damaged file as " << name;
    return false;
  }
  if (data)
    out.write(static_cast<const char*>(data), size);
  // Closing flushes the buffer, so a write that fails late, as on a full disk, shows in the stream
  // state tested next.
  out.close();
  if (!out) {
    DKV_FATAL(this) << "cannot keep damaged file as " << name;
    return false;
  }
  return true;
}

}  // namespace base::dkv
