#include "common/dkv/dkv2.h"

#include <cstring>
#include <mutex>

#include <libdeflate.h>

#include "common/dkv/schema/dkey_generated.h"
#include "common/dkv/value_bytes.h"

namespace base::dkv {

namespace {

constexpr int kTypeInvalid = kDKVValueTypeInvalid;
constexpr uint32_t kTemplateSize = 44;
// The root offset, vtable and vtable distance: what fixes a record's shape.
constexpr size_t kShapeSize = 24;
// Record offsets of the fields the store patches; the template fixes them.
constexpr size_t kTypeAt = 30, kDeletedAt = 31, kVoAt = 32, kSizeAt = 36, kCrcAt = 40;

// zlib's CRC-32 (the value util::crypto::CRC32 gives with start 0), from
// libdeflate, which folds with carry-less multiplication where the processor
// has it: a 4 KiB value checks in well under half the time.
uint32_t Crc(const uint8_t* data, uint32_t n) {
  return libdeflate_crc32(0, data, n);
}

void Put32(uint8_t* at, uint32_t value) {
  std::memcpy(at, &value, 4);
}

}  // namespace

const std::vector<uint8_t>& DKV2::RecordTemplate() {
  static std::once_flag once;
  static std::vector<uint8_t> bytes;
  std::call_once(once, [] {
    flatbuffers::FlatBufferBuilder builder(1024);
    builder.ForceDefaults(true);
    builder.Finish(
        fb::CreateDKey(builder, 0, 0, 0, kDKVValueTypeString, 0, builder.CreateString("")));
    // Less the empty name's length word, terminator and padding.
    const uint8_t* data = builder.GetBufferPointer();
    bytes.assign(data, data + builder.GetSize() - 8);
  });
  return bytes;
}

DKV2::DKV2(const std::string& path, KVFilePair* files)
    : AbstractDKV(path),
      files_(files),
      allocator_([this](uint32_t size) { return files_->value().AppendBytes(size); }) {
  RecordTemplate();
  allocator_.SetListener(this);
  LoadKeys();
}

DKV2::Found DKV2::GetDKey(const std::string& name) {
  // A key file lost to a failed growth has nothing left to look in.
  uint8_t* base = const_cast<uint8_t*>(files_->key().Base());
  if (!base)
    return Found();
  Entry* entry = index_.Find(name);
  if (!entry)
    return Found();
  XQT_LOG(7) << "key = " << name << ", koffset = " << entry->offset;
  // Every indexed offset is that of a record inside the used region: records
  // are indexed only once appended or scanned there, and it never shrinks.
  return Found{entry, base + entry->offset};
}

void DKV2::PatchType(const Found& found, int type) {
  found.record[kTypeAt] = static_cast<uint8_t>(type);
  found.entry->type = static_cast<uint8_t>(type);
}

void DKV2::MarkChecked(Entry* entry, const uint8_t* bytes, uint32_t n) {
  if (n <= KeyIndex::kSmall) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, n);
    entry->small.store(word);
  }
  if (entry->type == kDKVValueTypeString) {
    const void* zero = std::memchr(bytes, 0, n);
    entry->text.store(zero ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - bytes)
                           : KeyIndex::kNoZero);
  }
  entry->checked.store(true, std::memory_order_release);
}

bool DKV2::GetValueBytes(const Found& found, int type, bool strict, Bytes* bytes) {
  if (!found || found.entry->type == kTypeInvalid)
    return false;
  Entry* entry = found.entry;
  if (entry->type != type) {
    DKV_FATAL(this) << "incompatible type: actual type = " << static_cast<int>(entry->type)
                    << ", expected type = " << type;
    if (strict)
      return false;
  }
  const uint32_t size = entry->size;
  uint8_t* data = files_->value().GetData(entry->vo, size);
  if (!data)
    return false;
  if (strict && !entry->checked.load(std::memory_order_acquire)) {
    uint32_t stored = 0;
    std::memcpy(&stored, found.record + kCrcAt, 4);
    const uint32_t crc = Crc(data, size);
    if (crc != stored) {
      XQT_LOG(3) << "test error: name = " << entry->name
                 << ", expected crc = " << static_cast<int32_t>(stored)
                 << ", actual crc = " << static_cast<int32_t>(crc);
      return false;
    }
    MarkChecked(entry, data, size);
  }
  bytes->data = data;
  bytes->size = size;
  return true;
}

template <typename T>
T DKV2::Get(const std::string& name, int type, T default_value) {
  const Found found = GetDKey(name);
  // A checked value of its own type and width is read from the index; the
  // value file must still be mapped, as a read from it would need.
  if (found && found.entry->checked.load(std::memory_order_acquire) && found.entry->type == type &&
      found.entry->size == sizeof(T) && files_->value().Base()) {
    T value;
    const uint64_t word = found.entry->small.load();
    std::memcpy(&value, &word, sizeof(T));
    return value;
  }
  Bytes bytes;
  if (!GetValueBytes(found, type, true, &bytes))
    return default_value;
  if (bytes.size != sizeof(T)) {
    DKV_FATAL(this) << "incompatible size: key = " << name << ", type = " << type
                    << ", expected size = " << sizeof(T) << ", actual size = " << bytes.size;
    return default_value;
  }
  return base::fb::ReadValue<T>(this, bytes.data, bytes.size, default_value);
}

template <typename T>
void DKV2::Set(const std::string& name, int type, T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  const Found found = GetDKey(name);
  if (!found) {
    InsertEntry(name, type, raw, sizeof(T));
    return;
  }
  Bytes bytes;
  if (!GetValueBytes(found, type, false, &bytes)) {
    InsertValue(found, type, raw, sizeof(T));
    return;
  }
  if (bytes.size != sizeof(T)) {
    DKV_FATAL(this) << "incompatible size: key = " << name << ", type = " << type
                    << ", expected size = " << sizeof(T) << ", actual size = " << bytes.size
                    << ", value = " << value;
    return;
  }
  PatchType(found, type);
  std::memcpy(bytes.data, raw, sizeof(T));
  Put32(found.record + kCrcAt, Crc(raw, sizeof(T)));
  MarkChecked(found.entry, raw, sizeof(T));
}

int DKV2::PlaceValue(const uint8_t* bytes, uint32_t n) {
  const int offset = allocator_.Allocate(n);
  if (offset < 0) {
    DKV_FATAL(this) << "alloc space failed: " << offset;
    return -1;
  }
  uint8_t* at = files_->value().GetData(offset, n);
  if (!at) {
    DKV_FATAL(this) << "allocated space invalid: offset = " << offset << ", size = " << n;
    return -1;
  }
  std::memcpy(at, bytes, n);
  return offset;
}

void DKV2::InsertEntry(const std::string& name, int type, const uint8_t* bytes, uint32_t n) {
  if (name.size() > kMaxKeyLength) {
    DKV_FATAL(this) << "key too long: length = " << name.size() << ", limit = " << kMaxKeyLength;
    return;
  }
  const int offset = PlaceValue(bytes, n);
  if (offset < 0)
    return;
  if (Entry* entry = AppendKey(name, offset, type, n, Crc(bytes, n)))
    MarkChecked(entry, bytes, n);
}

void DKV2::InsertValue(const Found& found, int type, const uint8_t* bytes, uint32_t n) {
  const int offset = PlaceValue(bytes, n);
  if (offset < 0)
    return;
  // The placement may have grown the value file only; the record's address
  // in the key file is unchanged.
  Entry* entry = found.entry;
  Put32(found.record + kVoAt, static_cast<uint32_t>(offset));
  entry->vo = offset;
  Put32(found.record + kSizeAt, n);
  entry->size = n;
  PatchType(found, type);
  Put32(found.record + kCrcAt, Crc(bytes, n));
  MarkChecked(entry, bytes, n);
}

KeyIndex::Entry* DKV2::AppendKey(const std::string& name,
                                 int vo,
                                 int type,
                                 uint32_t n,
                                 uint32_t crc) {
  const uint32_t length = static_cast<uint32_t>(name.size());
  const uint32_t padded = (length + 1 + 3) & ~uint32_t{3};
  const uint32_t record_length = 48 + padded;
  // The whole record is built first and appended in one step: the used size
  // never covers a half-written record.
  std::vector<uint8_t> record(4 + record_length, 0);
  Put32(record.data(), record_length);
  const std::vector<uint8_t>& head = RecordTemplate();
  std::memcpy(record.data() + 4, head.data(), kTemplateSize);
  record[kTypeAt] = static_cast<uint8_t>(type);
  record[kDeletedAt] = 0;
  Put32(record.data() + kVoAt, static_cast<uint32_t>(vo));
  Put32(record.data() + kSizeAt, n);
  Put32(record.data() + kCrcAt, crc);
  Put32(record.data() + 48, length);
  std::memcpy(record.data() + 52, name.data(), length);
  const int offset =
      files_->key().AppendData(record.data(), static_cast<uint32_t>(4 + record_length));
  if (offset < 0) {
    DKV_FATAL(this) << "insert key failed: " << name;
    return nullptr;
  }
  Entry* entry = index_.Insert(name, static_cast<uint32_t>(offset));
  entry->type = static_cast<uint8_t>(type);
  entry->vo = vo;
  entry->size = n;
  entry->checked.store(false);
  return entry;
}

int DKV2::GetType(const std::string& key) {
  const Found found = GetDKey(key);
  if (!found || found.entry->type == kTypeInvalid)
    return kDKVValueTypeNone;
  return found.entry->type;
}

std::string DKV2::GetString(const std::string& key, const std::string& default_value) {
  const Found found = GetDKey(key);
  // A checked string is copied out by the length its check found; a short
  // one from the index, as long as the value file is still mapped.
  const Entry* entry = found.entry;
  if (entry && entry->checked.load(std::memory_order_acquire) &&
      entry->type == kDKVValueTypeString && files_->value().Base()) {
    const uint32_t text = entry->text.load();
    if (text != KeyIndex::kNoZero) {
      if (entry->size <= KeyIndex::kSmall) {
        char bytes[KeyIndex::kSmall];
        const uint64_t word = entry->small.load();
        std::memcpy(bytes, &word, sizeof(bytes));
        return std::string(bytes, text);
      }
      const uint8_t* data = files_->value().GetData(entry->vo, entry->size);
      if (!data)
        return default_value;
      // Every line of the value is asked for at once, so they come in
      // together while the string's buffer is allocated.
      for (uint32_t at = 0; at < text; at += 64)
        __builtin_prefetch(data + at);
      return std::string(reinterpret_cast<const char*>(data), text);
    }
  }
  Bytes bytes;
  if (!GetValueBytes(found, kDKVValueTypeString, true, &bytes))
    return default_value;
  return base::fb::ReadString(this, bytes.data, bytes.size);
}

int64_t DKV2::GetInt64(const std::string& key, int64_t default_value) {
  return Get<int64_t>(key, kDKVValueTypeInt64, default_value);
}
uint64_t DKV2::GetUInt64(const std::string& key, uint64_t default_value) {
  return Get<uint64_t>(key, kDKVValueTypeUInt64, default_value);
}
int32_t DKV2::GetInt32(const std::string& key, int32_t default_value) {
  return Get<int32_t>(key, kDKVValueTypeInt32, default_value);
}
uint32_t DKV2::GetUInt32(const std::string& key, uint32_t default_value) {
  return Get<uint32_t>(key, kDKVValueTypeUInt32, default_value);
}
bool DKV2::GetBool(const std::string& key, bool default_value) {
  // One stored byte; any non-zero byte reads as true.
  uint8_t fallback = default_value ? 1 : 0;
  return Get<uint8_t>(key, kDKVValueTypeBool, fallback) != 0;
}
double DKV2::GetDouble(const std::string& key, double default_value) {
  return Get<double>(key, kDKVValueTypeDouble, default_value);
}
float DKV2::GetFloat(const std::string& key, float default_value) {
  return Get<float>(key, kDKVValueTypeFloat, default_value);
}

void DKV2::SetString(const std::string& key, const std::string& value, DKVStringSize) {
  const uint32_t n = static_cast<uint32_t>(value.size() + 1);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(value.c_str());
  if (value.size() >= SpaceAllocator::kMaxBlock) {
    // Refused before anything is touched: no block holds it.
    DKV_FATAL(this) << "alloc space failed: " << -1;
    return;
  }
  const Found found = GetDKey(key);
  if (!found) {
    InsertEntry(key, kDKVValueTypeString, bytes, n);
    return;
  }
  Bytes stored;
  if (!GetValueBytes(found, kDKVValueTypeString, false, &stored)) {
    InsertValue(found, kDKVValueTypeString, bytes, n);
    return;
  }
  if (n != stored.size) {
    if (SpaceAllocator::ClassOf(n).first != SpaceAllocator::ClassOf(stored.size).first) {
      // Write the new block whole, point the record at it, and only then
      // give the old block back: a failure or a crash in between never
      // leaves the record on a released block.
      const int old_vo = found.entry->vo;
      const uint32_t old_size = stored.size;
      InsertValue(found, kDKVValueTypeString, bytes, n);
      if (found.entry->vo != old_vo)
        allocator_.Release(old_vo, old_size);
      return;
    }
    Put32(found.record + kSizeAt, n);
    found.entry->size = n;
  }
  PatchType(found, kDKVValueTypeString);
  std::memcpy(stored.data, bytes, n);
  Put32(found.record + kCrcAt, Crc(bytes, n));
  MarkChecked(found.entry, bytes, n);
}

void DKV2::SetInt64(const std::string& key, int64_t value) {
  Set<int64_t>(key, kDKVValueTypeInt64, value);
}
void DKV2::SetUInt64(const std::string& key, uint64_t value) {
  Set<uint64_t>(key, kDKVValueTypeUInt64, value);
}
void DKV2::SetInt32(const std::string& key, int32_t value) {
  Set<int32_t>(key, kDKVValueTypeInt32, value);
}
void DKV2::SetUInt32(const std::string& key, uint32_t value) {
  Set<uint32_t>(key, kDKVValueTypeUInt32, value);
}
void DKV2::SetBool(const std::string& key, bool value) {
  Set<bool>(key, kDKVValueTypeBool, value);
}
void DKV2::SetDouble(const std::string& key, double value) {
  Set<double>(key, kDKVValueTypeDouble, value);
}
void DKV2::SetFloat(const std::string& key, float value) {
  Set<float>(key, kDKVValueTypeFloat, value);
}

bool DKV2::RemoveInefficiently(const std::string& key) {
  const Found found = GetDKey(key);
  if (!found)
    return false;
  const bool valid = found.entry->type != kTypeInvalid;
  const int vo = found.entry->vo;
  const uint32_t size = found.entry->size;
  index_.Erase(key);
  // The deleted flag first: from then on the record no longer claims its
  // block, whatever happens next.
  found.record[kDeletedAt] = 1;
  Put32(found.record + kVoAt, 0);
  Put32(found.record + kSizeAt, 0);
  // An invalid record's range may lie outside the file or over another
  // key's block: it is never handed back.
  if (valid)
    allocator_.Release(vo, size);
  return true;
}

bool DKV2::Has(const std::string& key) {
  return files_->key().Base() && index_.Contains(key);
}

int DKV2::Size() {
  return static_cast<int>(index_.size());
}

std::vector<std::string> DKV2::Keys() {
  return files_->key().Base() ? index_.Names() : std::vector<std::string>();
}

DKVStatistics DKV2::GetStatistics() {
  DKVStatistics s;
  s.key_count = static_cast<uint32_t>(index_.size());
  s.key_file_size = files_->key().FileSize();
  s.key_file_used_size = files_->key().UsedSize();
  s.value_file_size = files_->value().FileSize();
  s.value_file_used_size = files_->value().UsedSize();
  s.free_bytes = allocator_.FreeBytes();
  s.deleted_key_count = deleted_count_;
  return s;
}

void DKV2::LoadKeys() {
  KVMemoryMapping::Span span = files_->key().DataSpan();
  if (!span.begin || !span.end) {
    DKV_FATAL(this) << "load keys failed";
    return;
  }
  // Records of short keys take 56 bytes: a fair guess of the count.
  const size_t expected = static_cast<size_t>(span.end - span.begin) / 56;
  index_.Reserve(expected);
  std::vector<UsedSegment> segments;
  segments.reserve(expected + 1);
  segments.push_back({0, static_cast<uint32_t>(span.data_offset), std::string()});
  // The index's slot of a record some records ahead is fetched while this
  // one loads: the slots are spread over the whole table, and waiting for
  // each in turn is most of an opening's time. Only a hint: a damaged
  // record ahead costs a useless fetch, never a wrong index.
  constexpr int kAhead = 16;
  const uint8_t* ahead = span.begin;
  auto step = [&span](const uint8_t* at) -> const uint8_t* {
    uint32_t length = 0;
    if (span.end - at < 4)
      return span.end;
    std::memcpy(&length, at, 4);
    if (length > kMaxRecordLength || length % 4 != 0 || length + 4 > span.end - at)
      return span.end;
    return at + 4 + length;
  };
  auto prefetch = [&span, this](const uint8_t* at) {
    // The name's place in a record of the one shape this store writes.
    uint32_t length = 0;
    if (span.end - at < 52)
      return;
    std::memcpy(&length, at + 48, 4);
    if (length > kMaxKeyLength || length > span.end - at - 52)
      return;
    index_.Prefetch(std::string_view(reinterpret_cast<const char*>(at + 52), length));
  };
  for (int i = 0; i < kAhead && ahead < span.end; ++i) {
    prefetch(ahead);
    ahead = step(ahead);
  }
  const uint8_t* p = span.begin;
  while (p < span.end) {
    if (ahead < span.end) {
      prefetch(ahead);
      ahead = step(ahead);
    }
    const uint64_t left = static_cast<uint64_t>(span.end - p);
    uint32_t length = 0;
    if (left < 4) {
      DKV_FATAL(this) << "invalid key: size = " << left;
      break;
    }
    std::memcpy(&length, p, 4);
    // Records are whole words long: any other length is damage, and would
    // leave the next record's tables off their alignment.
    if (4 + static_cast<uint64_t>(length) > left || length > kMaxRecordLength || length % 4 != 0) {
      DKV_FATAL(this) << "invalid key: size = " << length;
      break;
    }
    const uint32_t offset = static_cast<uint32_t>(p - span.begin) + span.data_offset;
    LoadKey(p + 4, length, offset, &segments);
    p += 4 + static_cast<size_t>(length);
  }
  XQT_LOG(6) << "key size = " << index_.size() << ", deleted keys = " << deleted_count_;
  for (const UsedSegment& bad : allocator_.Rebuild(files_->value().UsedSize(), std::move(segments)))
    SetKeyInvalid(bad.name);
}

void DKV2::LoadKey(const uint8_t* body,
                   uint32_t length,
                   uint32_t offset,
                   std::vector<UsedSegment>* segments) {
  flatbuffers::Verifier verifier(body, length);
  // Records are patched in place, so only the one shape this store writes
  // is taken: in any other, a patched field could be a byte of the
  // record's own vtable.
  const std::vector<uint8_t>& head = RecordTemplate();
  if (length < kTemplateSize || std::memcmp(body, head.data(), kShapeSize) != 0 ||
      !verifier.VerifyBuffer<fb::DKey>(nullptr)) {
    DKV_FATAL(this) << "verify key failed: size = " << length;
    return;
  }
  const fb::DKey* record = flatbuffers::GetRoot<fb::DKey>(body);
  if (!record->name()) {
    DKV_FATAL(this) << "null key name";
    return;
  }
  std::string name = record->name()->str();
  if (record->deleted()) {
    ++deleted_count_;
    XQT_LOG(6) << "skip deleted key: " << name;
    return;
  }
  Entry* entry = index_.Insert(name, offset);
  entry->type = record->type();
  entry->vo = record->vo();
  entry->size = static_cast<uint32_t>(record->size());
  entry->checked.store(false);
  if (record->type() == kTypeInvalid) {
    XQT_LOG(6) << "skip scan space for invalid key: " << name;
    return;
  }
  const int32_t vo = record->vo();
  const int32_t size = record->size();
  const uint32_t used = files_->value().UsedSize();
  // No block is larger than 64 KiB: a larger size is damage too.
  if (vo >= 0 && vo >= KVMemoryMapping::kDataOffset && size > 0 &&
      static_cast<uint32_t>(size) <= SpaceAllocator::kMaxBlock &&
      static_cast<int64_t>(vo) + size <= static_cast<int64_t>(used)) {
    segments->push_back({static_cast<uint32_t>(vo),
                         SpaceAllocator::ClassOf(static_cast<uint32_t>(size)).first,
                         std::move(name)});
    return;
  }
  XQT_LOG(6) << "set key invalid: " << name << ": vo = " << vo << ", size = " << size
             << ", used_size = " << used;
  SetKeyInvalid(name);
}

void DKV2::SetKeyInvalid(const std::string& name) {
  const Found found = GetDKey(name);
  if (!found) {
    XQT_LOG(6) << "DKey not exists: " << name;
    return;
  }
  PatchType(found, kTypeInvalid);
  found.entry->checked.store(false);
}

}  // namespace base::dkv
