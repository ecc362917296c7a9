// The version-2 store: one appended FlatBuffers record per key in the key
// file, values in power-of-two blocks of the value file, checked by type and
// size on every read and by CRC-32 on the first read after opening.
#ifndef XQT_COMMON_DKV_DKV2_H_
#define XQT_COMMON_DKV_DKV2_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/dkv/abstract_dkv.h"
#include "common/dkv/key_index.h"
#include "common/dkv/kv_file_pair.h"
#include "common/dkv/space_allocator.h"

namespace base::dkv {

// Records are only appended; a change patches its record in place, and a
// value is rewritten in its block unless its size class changes. A value is
// always written before the record that points at it, and a record before
// the used size that covers it, so a process killed at any point leaves
// every earlier change readable.
//
// The files are held exclusively and only this store writes them, so a
// value whose bytes met their CRC-32 once (or that this store wrote with
// its CRC-32) keeps meeting it until the files are closed: the index
// remembers that, along with a copy of every record's type, block and size
// and the bytes of values of at most eight bytes, and reads come from there.
//
// No lock: the wrapper decides which threads call (one at a time).
class DKV2 : public AbstractDKV {
 public:
  // Longest key name; a longer one is refused, and a record claiming one is
  // damage.
  static constexpr uint32_t kMaxKeyLength = 65535;
  static constexpr uint32_t kMaxRecordLength = 48 + kMaxKeyLength + 1;

  DKV2(const std::string& path, KVFilePair* files);

  int GetType(const std::string& key) override;
  std::string GetString(const std::string& key, const std::string& default_value) override;
  int64_t GetInt64(const std::string& key, int64_t default_value) override;
  uint64_t GetUInt64(const std::string& key, uint64_t default_value) override;
  int32_t GetInt32(const std::string& key, int32_t default_value) override;
  uint32_t GetUInt32(const std::string& key, uint32_t default_value) override;
  bool GetBool(const std::string& key, bool default_value) override;
  double GetDouble(const std::string& key, double default_value) override;
  float GetFloat(const std::string& key, float default_value) override;
  void SetString(const std::string& key, const std::string& value, DKVStringSize size) override;
  void SetInt64(const std::string& key, int64_t value) override;
  void SetUInt64(const std::string& key, uint64_t value) override;
  void SetInt32(const std::string& key, int32_t value) override;
  void SetUInt32(const std::string& key, uint32_t value) override;
  void SetBool(const std::string& key, bool value) override;
  void SetDouble(const std::string& key, double value) override;
  void SetFloat(const std::string& key, float value) override;
  bool RemoveInefficiently(const std::string& key) override;
  bool Has(const std::string& key) override;
  int Size() override;
  std::vector<std::string> Keys() override;
  DKVStatistics GetStatistics() override;
  int ImplementationVersion() override { return 2; }

  // The 44 bytes every record of this store begins with after its length.
  static const std::vector<uint8_t>& RecordTemplate();

 private:
  using Entry = KeyIndex::Entry;
  struct Bytes {
    uint8_t* data = nullptr;
    uint32_t size = 0;
  };
  // A key's index entry and its record in the key file; empty when absent.
  struct Found {
    Entry* entry = nullptr;
    uint8_t* record = nullptr;
    explicit operator bool() const { return entry != nullptr; }
  };

  Found GetDKey(const std::string& name);
  bool GetValueBytes(const Found& found, int type, bool strict, Bytes* bytes);
  template <typename T>
  T Get(const std::string& name, int type, T default_value);
  template <typename T>
  void Set(const std::string& name, int type, T value);
  void InsertEntry(const std::string& name, int type, const uint8_t* bytes, uint32_t n);
  void InsertValue(const Found& found, int type, const uint8_t* bytes, uint32_t n);
  // Writes n bytes into a new block; its offset, or -1 after a fatal error.
  int PlaceValue(const uint8_t* bytes, uint32_t n);
  // The new record's entry, or null after a fatal error.
  Entry* AppendKey(const std::string& name, int vo, int type, uint32_t n, uint32_t crc);
  void LoadKeys();
  void LoadKey(const uint8_t* record,
               uint32_t length,
               uint32_t offset,
               std::vector<UsedSegment>* segments);
  void SetKeyInvalid(const std::string& name);
  // The record's type field, and its copy in the entry.
  static void PatchType(const Found& found, int type);
  // The value bytes of the entry are those just written or checked.
  static void MarkChecked(Entry* entry, const uint8_t* bytes, uint32_t n);

  KVFilePair* files_;
  KeyIndex index_;
  SpaceAllocator allocator_;
  uint32_t deleted_count_ = 0;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_DKV2_H_
