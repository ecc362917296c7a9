// The version-1 store: string, int64 and bool values, each written once into
// a value record of fixed capacity and then overwritten in place; strings
// get fixed slots of 32 to 2048 bytes. Nothing is removed or reclaimed.
#ifndef XQT_COMMON_DKV_DKV1_H_
#define XQT_COMMON_DKV_DKV1_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/dkv/abstract_dkv.h"
#include "common/dkv/kv_file_pair.h"

namespace base::dkv {

namespace fb::v1 {
struct Value;
}

// Every read checks the whole value record it reads against the used region,
// its CRC-32 and its table before using it. Records are written whole before
// the used size covers them.
//
// No lock: the wrapper decides which threads call (one at a time).
class DKV1 : public AbstractDKV {
 public:
  static constexpr uint32_t kMaxStringSize = 2048;

  DKV1(const std::string& path, KVFilePair* files);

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
  int ImplementationVersion() override { return 1; }

 private:
  struct Record {
    uint8_t* start = nullptr;  // the crc word
    uint32_t length = 0;       // L
    fb::v1::Value* table = nullptr;
  };

  int GetVOffset(const std::string& name);
  bool GetValue(int voffset, Record* record);
  void SetValue(const std::string& name, int type, const std::vector<uint8_t>& bytes);
  int InsertValue(int type, const std::vector<uint8_t>& bytes);
  void InsertKey(const std::string& name, int voffset);
  uint32_t GetStringMaxSize(size_t length, DKVStringSize size);
  // The stored scalar as int64 or bool; false when it cannot be read.
  bool ReadScalar(const std::string& name, int type, int64_t* value);
  void NotSupported(const std::string& name);
  void LoadDKeys();

  KVFilePair* files_;
  std::unordered_map<std::string, int> index_;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_DKV1_H_
