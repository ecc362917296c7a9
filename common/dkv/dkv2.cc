#include "common/dkv/dkv2.h"

#include <cstring>
#include <mutex>

#include "common/dkv/schema/dkey_generated.h"
#include "common/dkv/value_bytes.h"
#include "xqt/utils/crypto.h"

namespace base::dkv {

namespace {

constexpr int kTypeInvalid = kDKVValueTypeInvalid;
constexpr uint32_t kTemplateSize = 44;
// The root offset, vtable and vtable distance: what fixes a record's shape.
constexpr size_t kShapeSize = 24;
// Record offsets of the fields the store patches; the template fixes them.
constexpr size_t kTypeAt = 30, kDeletedAt = 31, kVoAt = 32, kSizeAt = 36, kCrcAt = 40;

uint32_t Crc(const uint8_t* data, uint32_t n) {
  return static_cast<uint32_t>(util::crypto::CRC32(data, n, 0));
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

uint32_t DKV2::Lookup(const std::string& name) {
  const uint8_t* base = files_->key().Base();
  // A key file lost to a failed growth has nothing left to look in.
  return base ? index_.Find(base, name) : KeyIndex::kNone;
}

fb::DKey* DKV2::GetDKey(const std::string& name) {
  const uint32_t offset = Lookup(name);
  if (offset == KeyIndex::kNone)
    return nullptr;
  XQT_LOG(7) << "key = " << name << ", koffset = " << offset;
  uint8_t* record = files_->key().GetData(static_cast<int>(offset));
  if (!record)
    return nullptr;
  return flatbuffers::GetMutableRoot<fb::DKey>(record + 4);
}

bool DKV2::GetValueBytes(fb::DKey* record, int type, bool strict, Bytes* bytes) {
  if (!record || record->type() == kTypeInvalid)
    return false;
  if (record->type() != type) {
    DKV_FATAL(this) << "incompatible type: actual type = " << static_cast<int>(record->type())
                    << ", expected type = " << type;
    if (strict)
      return false;
  }
  const uint32_t size = static_cast<uint32_t>(record->size());
  uint8_t* data = files_->value().GetData(record->vo(), size);
  if (!data)
    return false;
  if (strict) {
    const uint32_t crc = Crc(data, size);
    if (crc != record->crc()) {
      XQT_LOG(3) << "test error: name = "
                 << (record->name() ? record->name()->str() : std::string())
                 << ", expected crc = " << static_cast<int32_t>(record->crc())
                 << ", actual crc = " << static_cast<int32_t>(crc);
      return false;
    }
  }
  bytes->data = data;
  bytes->size = size;
  return true;
}

template <typename T>
T DKV2::Get(const std::string& name, int type, T default_value) {
  Bytes bytes;
  if (!GetValueBytes(GetDKey(name), type, true, &bytes))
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
  fb::DKey* record = GetDKey(name);
  if (!record) {
    InsertEntry(name, type, raw, sizeof(T));
    return;
  }
  Bytes bytes;
  if (!GetValueBytes(record, type, false, &bytes)) {
    InsertValue(record, type, raw, sizeof(T));
    return;
  }
  if (bytes.size != sizeof(T)) {
    DKV_FATAL(this) << "incompatible size: key = " << name << ", type = " << type
                    << ", expected size = " << sizeof(T) << ", actual size = " << bytes.size
                    << ", value = " << value;
    return;
  }
  record->mutate_type(static_cast<uint8_t>(type));
  std::memcpy(bytes.data, raw, sizeof(T));
  record->mutate_crc(Crc(raw, sizeof(T)));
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
  AppendKey(name, offset, type, n, Crc(bytes, n));
}

void DKV2::InsertValue(fb::DKey* record, int type, const uint8_t* bytes, uint32_t n) {
  const int offset = PlaceValue(bytes, n);
  if (offset < 0)
    return;
  // The placement may have grown the value file only; the record's address
  // in the key file is unchanged.
  record->mutate_vo(offset);
  record->mutate_size(static_cast<int32_t>(n));
  record->mutate_type(static_cast<uint8_t>(type));
  record->mutate_crc(Crc(bytes, n));
}

void DKV2::AppendKey(const std::string& name, int vo, int type, uint32_t n, uint32_t crc) {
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
    return;
  }
  index_.Insert(files_->key().Base(), name, static_cast<uint32_t>(offset));
}

int DKV2::GetType(const std::string& key) {
  fb::DKey* record = GetDKey(key);
  if (!record || record->type() == kTypeInvalid)
    return kDKVValueTypeNone;
  return record->type();
}

std::string DKV2::GetString(const std::string& key, const std::string& default_value) {
  Bytes bytes;
  if (!GetValueBytes(GetDKey(key), kDKVValueTypeString, true, &bytes))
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
  fb::DKey* record = GetDKey(key);
  if (!record) {
    InsertEntry(key, kDKVValueTypeString, bytes, n);
    return;
  }
  Bytes stored;
  if (!GetValueBytes(record, kDKVValueTypeString, false, &stored)) {
    InsertValue(record, kDKVValueTypeString, bytes, n);
    return;
  }
  if (n != stored.size) {
    if (SpaceAllocator::ClassOf(n).first != SpaceAllocator::ClassOf(stored.size).first) {
      // Write the new block whole, point the record at it, and only then
      // give the old block back: a failure or a crash in between never
      // leaves the record on a released block.
      const int old_vo = record->vo();
      const uint32_t old_size = stored.size;
      InsertValue(record, kDKVValueTypeString, bytes, n);
      if (record->vo() != old_vo)
        allocator_.Release(old_vo, old_size);
      return;
    }
    record->mutate_size(static_cast<int32_t>(n));
  }
  record->mutate_type(kDKVValueTypeString);
  std::memcpy(stored.data, bytes, n);
  record->mutate_crc(Crc(bytes, n));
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
  fb::DKey* record = GetDKey(key);
  if (!record)
    return false;
  index_.Erase(files_->key().Base(), key);
  // The deleted flag first: from then on the record no longer claims its
  // block, whatever happens next.
  record->mutate_deleted(1);
  const bool valid = record->type() != kTypeInvalid;
  const int vo = record->vo();
  const uint32_t size = static_cast<uint32_t>(record->size());
  record->mutate_vo(0);
  record->mutate_size(0);
  // An invalid record's range may lie outside the file or over another
  // key's block: it is never handed back.
  if (valid)
    allocator_.Release(vo, size);
  return true;
}

bool DKV2::Has(const std::string& key) {
  return Lookup(key) != KeyIndex::kNone;
}

int DKV2::Size() {
  return static_cast<int>(index_.size());
}

std::vector<std::string> DKV2::Keys() {
  const uint8_t* base = files_->key().Base();
  return base ? index_.Names(base) : std::vector<std::string>();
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
  index_.Reserve(files_->key().Base(), expected);
  std::vector<UsedSegment> segments;
  segments.reserve(expected + 1);
  segments.push_back({0, static_cast<uint32_t>(span.data_offset), std::string()});
  const uint8_t* p = span.begin;
  while (p < span.end) {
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
  index_.Insert(files_->key().Base(), name, offset);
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
  fb::DKey* record = GetDKey(name);
  if (!record) {
    XQT_LOG(6) << "DKey not exists: " << name;
    return;
  }
  record->mutate_type(kTypeInvalid);
}

}  // namespace base::dkv
