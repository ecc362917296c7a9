/*
 * Keeps named values in two append-only files: the value file holds records that carry a CRC-32,
 * and the key file holds records that tie a name to a value record's offset. Construction scans
 * the key file into index_, and lookups start from that map. A read goes from name to offset to
 * GetValue, which checks the record, and then to a decoder; when a step fails the caller's default
 * comes back. A write patches the record in place, or appends a value record first and its key
 * record second.
 */
#include "common/dkv/dkv1.h"

#include <flatbuffers/flexbuffers.h>

#include <cstring>

#include "common/dkv/schema/dkv1_key_generated.h"
#include "common/dkv/schema/dkv1_value_generated.h"
#include "common/dkv/value_bytes.h"
#include "xqt/utils/crypto.h"

namespace base::dkv {

namespace {

// Ascending, because the automatic choice takes the first size that fits. DKVStringSize values
// index this array directly, so its order must follow the enum's.
constexpr uint32_t kStringSizes[] = {32, 64, 256, 1024, 2048};

uint32_t Crc(const uint8_t* data, uint32_t n) {
  return static_cast<uint32_t>(util::crypto::CRC32(data, n, 0));
}

// The builder picks the narrowest width and adds a type byte and a width byte: 5 takes 3 bytes,
// 300 takes 4, and a value that needs 64 bits takes 10. SetValue depends on these differing
// lengths.
std::vector<uint8_t> FlexInt(int64_t value) {
  flexbuffers::Builder builder;
  builder.Int(value);
  builder.Finish();
  return builder.GetBuffer();
}

std::vector<uint8_t> FlexBool(bool value) {
  flexbuffers::Builder builder;
  builder.Bool(value);
  builder.Finish();
  return builder.GetBuffer();
}

}  // namespace

// The file pair is kept as a plain pointer and used by later calls, so it must outlive the store.
DKV1::DKV1(const std::string& path, KVFilePair* files) : AbstractDKV(path), files_(files) {
  LoadDKeys();
}

// Walks the key file from front to back, each record being a 4-byte length and a table of that
// length. Damage to a length or table ends the walk, since the next record's place is then
// unknown; keys read up to there stay usable.
void DKV1::LoadDKeys() {
  KVMemoryMapping::Span span = files_->key().DataSpan();
  if (!span.begin || !span.end) {
    DKV_FATAL(this) << "load keys failed";
    return;
  }
  const uint8_t* p = span.begin;
  while (p < span.end) {
    const uint64_t left = static_cast<uint64_t>(span.end - p);
    uint32_t length = 0;
    if (left < 4) {
      DKV_FATAL(this) << "invalid key: size = " << left;
      break;
    }
    std::memcpy(&length, p, 4);
    // Records are whole words long (FlatBuffers pads them so): any other
    // length is damage, and would leave the next record off its alignment.
    if (4 + static_cast<uint64_t>(length) > left || length % 4 != 0 ||
        !flatbuffers::Verifier(p + 4, length).VerifyBuffer<fb::v1::Key>(nullptr)) {
      DKV_FATAL(this) << "invalid key: size = " << length;
      break;
    }
    const fb::v1::Key* key = flatbuffers::GetRoot<fb::v1::Key>(p + 4);
    if (!key->name()) {
      // The record's length is sound here, so only this record is skipped and the walk goes on.
      DKV_FATAL(this) << "null key name: voffset = " << key->voffset();
    } else {
      // A later record for the same name replaces the earlier one. InsertKey relies on this to
      // move a key to a new value record without touching the old key record.
      index_[key->name()->str()] = key->voffset();
      XQT_LOG(7) << "key = " << key->name()->str() << ", voffset = " << key->voffset();
    }
    p += 4 + static_cast<size_t>(length);
  }
  XQT_LOG(6) << "key size = " << index_.size();
}

// Gives -1 for an unknown name. GetValue turns a negative offset into a plain false, so a missing
// key yields the default without a fatal report.
int DKV1::GetVOffset(const std::string& name) {
  auto it = index_.find(name);
  const int voffset = it == index_.end() ? -1 : it->second;
  XQT_LOG(7) << "GetVOffset: key = " << name << ", voffset = " << voffset;
  return voffset;
}

// A value record is a crc word, a length word and a table of that length. The checks run from the
// outside in, and record is filled only when all of them pass.
bool DKV1::GetValue(int voffset, Record* record) {
  if (voffset < 0)
    return false;
  KVMemoryMapping& values = files_->value();
  // Value records start on a word: a table read anywhere else is damage.
  if (voffset % 4 != 0) {
    DKV_FATAL(this) << "invalid buffer: voffset = " << voffset;
    return false;
  }
  // The whole record, crc and length words included, must lie in the used
  // region before any of it is read.
  uint8_t* start = values.GetData(voffset, 8);
  if (!start)
    return false;
  uint32_t length = 0;
  std::memcpy(&length, start + 4, 4);
  // The cap is tested first, so an oversized length is refused before it enters the 32-bit sum 8 +
  // length.
  if (length > KVMemoryMapping::kMaxFileSize || !values.ContainsRange(start, 8 + length)) {
    DKV_FATAL(this) << "invalid buffer: size = " << length << ", used size = " << values.UsedSize()
                    << ", file size = " << values.FileSize();
    return false;
  }
  uint32_t stored = 0;
  std::memcpy(&stored, start, 4);
  // The range starts at the length word and runs for length bytes. InsertValue and SetValue
  // compute theirs over the same range, so the three must change together.
  const uint32_t crc = Crc(start + 4, length);
  if (crc != stored) {
    DKV_FATAL(this) << "test error: voffset = " << voffset
                    << ", expected crc = " << static_cast<int32_t>(stored)
                    << ", actual crc = " << static_cast<int32_t>(crc);
    return false;
  }
  // A matching crc says nothing about the table's inner offsets; the verifier makes sure they stay
  // inside the record before the table is followed.
  if (!flatbuffers::Verifier(start + 8, length).VerifyBuffer<fb::v1::Value>(nullptr)) {
    DKV_FATAL(this) << "invalid buffer: size = " << length << ", used size = " << values.UsedSize()
                    << ", file size = " << values.FileSize();
    return false;
  }
  // These point into the mapped file and not at a copy, which lets SetValue patch the record in
  // place.
  record->start = start;
  record->length = length;
  record->table = flatbuffers::GetMutableRoot<fb::v1::Value>(start + 8);
  return true;
}

int DKV1::GetType(const std::string& key) {
  Record record;
  if (!GetValue(GetVOffset(key), &record))
    return kDKVValueTypeNone;
  return record.table->type();
}

std::string DKV1::GetString(const std::string& key, const std::string& default_value) {
  Record record;
  if (!GetValue(GetVOffset(key), &record))
    return default_value;
  if (record.table->type() != kDKVValueTypeString) {
    DKV_FATAL(this) << "value is not a string: key = " << key;
    return default_value;
  }
  const flatbuffers::Vector<uint8_t>* data = record.table->data();
  // A string record without data does not take the default: ReadString receives null and zero and
  // settles the result.
  if (!data)
    return base::fb::ReadString(this, nullptr, 0);
  // The size passed is that of the whole slot, zero fill included: "abc" in a 32-byte slot arrives
  // as 33 bytes.
  return base::fb::ReadString(this, data->data(), data->size());
}

bool DKV1::ReadScalar(const std::string& name, int type, int64_t* value) {
  Record record;
  if (!GetValue(GetVOffset(name), &record))
    return false;
  if (record.table->type() != type) {
    DKV_FATAL(this) << "cannot get value with type " << type << ", value's type should be "
                    << static_cast<int>(record.table->type());
    return false;
  }
  const flatbuffers::Vector<uint8_t>* data = record.table->data();
  // Only an inline scalar root is accepted: anything else in the bytes would
  // send the reader through offsets of its own.
  if (!data || data->size() < 3 || !flexbuffers::VerifyBuffer(data->data(), data->size())) {
    DKV_FATAL(this) << "invalid value: key = " << name;
    return false;
  }
  flexbuffers::Reference root = flexbuffers::GetRoot(data->data(), data->size());
  // For a bool, a root of another kind is read as an unsigned number, with non-zero as true. An
  // int64 needs an integer root.
  if (type == kDKVValueTypeBool) {
    *value = root.IsBool() ? root.AsBool() : (root.AsUInt64() != 0);
  } else if (root.IsInt() || root.IsUInt()) {
    *value = root.AsInt64();
  } else {
    DKV_FATAL(this) << "invalid value: key = " << name;
    return false;
  }
  return true;
}

int64_t DKV1::GetInt64(const std::string& key, int64_t default_value) {
  int64_t value = 0;
  return ReadScalar(key, kDKVValueTypeInt64, &value) ? value : default_value;
}

bool DKV1::GetBool(const std::string& key, bool default_value) {
  int64_t value = 0;
  return ReadScalar(key, kDKVValueTypeBool, &value) ? value != 0 : default_value;
}

// Only reports: the getters below then return the default, and the setters store nothing.
void DKV1::NotSupported(const std::string& name) {
  DKV_FATAL(this) << "not supported type in dkv1: key = " << name << ", type = #Type";
}

uint64_t DKV1::GetUInt64(const std::string& key, uint64_t default_value) {
  NotSupported(key);
  return default_value;
}
int32_t DKV1::GetInt32(const std::string& key, int32_t default_value) {
  NotSupported(key);
  return default_value;
}
uint32_t DKV1::GetUInt32(const std::string& key, uint32_t default_value) {
  NotSupported(key);
  return default_value;
}
double DKV1::GetDouble(const std::string& key, double default_value) {
  NotSupported(key);
  return default_value;
}
float DKV1::GetFloat(const std::string& key, float default_value) {
  NotSupported(key);
  return default_value;
}
void DKV1::SetUInt64(const std::string& key, uint64_t) {
  NotSupported(key);
}
void DKV1::SetInt32(const std::string& key, int32_t) {
  NotSupported(key);
}
void DKV1::SetUInt32(const std::string& key, uint32_t) {
  NotSupported(key);
}
void DKV1::SetDouble(const std::string& key, double) {
  NotSupported(key);
}
void DKV1::SetFloat(const std::string& key, float) {
  NotSupported(key);
}

// Gives the slot's text capacity, without the terminator. Automatic sizing turns 33 into 64, while
// 2049 is reported and gets 2048. An explicit size is not compared with the length here; SetString
// cuts the text to fit.
uint32_t DKV1::GetStringMaxSize(size_t length, DKVStringSize size) {
  if (size == kStringAuto) {
    for (uint32_t candidate : kStringSizes) {
      if (candidate >= length)
        return candidate;
    }
    DKV_FATAL(this) << "string size out of dkv1 string length limit 2048: " << length;
    return kMaxStringSize;
  }
  if (size >= kString32 && size <= kString2048)
    return kStringSizes[size];
  DKV_FATAL(this) << "unexpected string size: " << static_cast<int>(size);
  return kMaxStringSize;
}

void DKV1::SetString(const std::string& key, const std::string& value, DKVStringSize size) {
  const uint32_t n = GetStringMaxSize(value.size(), size);
  size_t length = value.size();
  if (n < length) {
    DKV_FATAL(this) << "string out of max length: string size = kString" << n
                    << ", value length = " << value.size();
    length = n;
  }
  // One byte more than the capacity, all zero at first, so even a text that fills the slot ends in
  // a zero. "hello" with automatic sizing becomes 33 bytes.
  std::vector<uint8_t> bytes(n + 1, 0);
  std::memcpy(bytes.data(), value.data(), length);
  SetValue(key, kDKVValueTypeString, bytes);
}

void DKV1::SetInt64(const std::string& key, int64_t value) {
  SetValue(key, kDKVValueTypeInt64, FlexInt(value));
}

void DKV1::SetBool(const std::string& key, bool value) {
  SetValue(key, kDKVValueTypeBool, FlexBool(value));
}

void DKV1::SetValue(const std::string& name, int type, const std::vector<uint8_t>& bytes) {
  Record record;
  // False for a missing key and for a damaged record alike. Both get a fresh value record, and the
  // key is added or moved to it.
  if (!GetValue(GetVOffset(name), &record)) {
    const int offset = InsertValue(type, bytes);
    // The key is written only once its value is in the file, so a failed append leaves no key
    // pointing at nothing.
    if (offset != -1)
      InsertKey(name, offset);
    return;
  }
  if (record.table->type() != type) {
    DKV_FATAL(this) << "try to set a value with type " << static_cast<int>(record.table->type())
                    << " to type " << type;
    return;
  }
  flatbuffers::Vector<uint8_t>* data = record.table->mutable_data();
  const uint32_t capacity = data ? data->size() : 0;
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  // Going from 5 to 6 keeps 3 bytes and is patched in place; going from 5 to 300 needs 4 bytes and
  // appends, leaving the old record unused in the file.
  if (type == kDKVValueTypeInt64 && length != capacity) {
    // An integer's encoding follows its magnitude: one of another width
    // cannot be read back from the old slot, so it gets new records.
    const int offset = InsertValue(type, bytes);
    if (offset != -1)
      InsertKey(name, offset);
    return;
  }
  // Only strings and bools get here without data: an int64 would have had capacity 0 and been
  // given new records above.
  if (!data)
    return;
  // The slot keeps the size of its first write. A shorter string leaves old bytes at the slot's
  // end, but the copied bytes already contain the terminating zero.
  uint32_t copied = length;
  if (length > capacity) {
    DKV_FATAL(this) << "set value out of data range: max = " << capacity
                    << ", current = " << length;
    copied = capacity;
  }
  std::memcpy(data->data(), bytes.data(), copied);
  // Computed after the copy, so that it matches the new bytes. The length word stays as it is
  // because the slot's size does not change.
  const uint32_t crc = Crc(record.start + 4, record.length);
  std::memcpy(record.start, &crc, 4);
}

int DKV1::InsertValue(int type, const std::vector<uint8_t>& bytes) {
  flatbuffers::FlatBufferBuilder builder(1024);
  auto data = builder.CreateVector(bytes);
  builder.FinishSizePrefixed(fb::v1::CreateValue(builder, 0, static_cast<uint8_t>(type), data));
  // This size includes the length word. For a 40-byte buffer it is 44, the record takes 48 bytes,
  // and the stored length is 40.
  const uint32_t total = builder.GetSize();
  // The crc word, then the size-prefixed buffer, appended in one step.
  std::vector<uint8_t> record(4 + total);
  std::memcpy(record.data() + 4, builder.GetBufferPointer(), total);
  uint32_t length = 0;
  std::memcpy(&length, record.data() + 4, 4);
  const uint32_t crc = Crc(record.data() + 4, length);
  std::memcpy(record.data(), &crc, 4);
  const int offset =
      files_->value().AppendData(record.data(), static_cast<uint32_t>(record.size()));
  if (offset == -1) {
    DKV_FATAL(this) << "insert value failed: type = " << type << ", size = " << total;
    return -1;
  }
  XQT_LOG(7) << "offset = " << offset << ", size = " << total << "(" << bytes.size()
             << "), total = " << files_->value().UsedSize();
  return offset;
}

// Appends a size-prefixed key record, whose prefix is the length LoadDKeys walks by. The index
// changes only after the append succeeds, so on failure an existing key keeps its old offset.
void DKV1::InsertKey(const std::string& name, int voffset) {
  flatbuffers::FlatBufferBuilder builder(1024);
  auto stored = builder.CreateString(name.c_str());
  builder.FinishSizePrefixed(fb::v1::CreateKey(builder, 0, voffset, stored));
  if (files_->key().AppendData(builder.GetBufferPointer(), builder.GetSize()) == -1) {
    DKV_FATAL(this) << "insert key failed: " << name << ": voffset = " << voffset;
    return;
  }
  index_[name] = voffset;
}

bool DKV1::RemoveInefficiently(const std::string& key) {
  DKV_FATAL(this) << "Remove() is not supported on dkv1: key = " << key;
  return false;
}

// Looks at the index alone, so it can be true for a key whose value record GetValue would refuse.
bool DKV1::Has(const std::string& key) {
  return index_.count(key) != 0;
}

int DKV1::Size() {
  return static_cast<int>(index_.size());
}

// The order is that of the hash map, so callers cannot count on it.
std::vector<std::string> DKV1::Keys() {
  std::vector<std::string> keys;
  keys.reserve(index_.size());
  for (const auto& entry : index_)
    keys.push_back(entry.first);
  return keys;
}

// The used sizes include records that newer ones have replaced. The free-byte and deleted-key
// fields are not set here, as this store neither frees nor deletes.
DKVStatistics DKV1::GetStatistics() {
  DKVStatistics s;
  s.key_count = static_cast<uint32_t>(index_.size());
  s.key_file_size = files_->key().FileSize();
  s.key_file_used_size = files_->key().UsedSize();
  s.value_file_size = files_->value().FileSize();
  s.value_file_used_size = files_->value().UsedSize();
  return s;
}

}  // namespace base::dkv
