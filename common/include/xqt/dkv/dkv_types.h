// The codes and records of the typed key-value store's interface.
#ifndef XQT_DKV_DKV_TYPES_H_
#define XQT_DKV_DKV_TYPES_H_

#include <cstdint>

namespace base::dkv {

// The type code stored with every value; also what DKV::GetType answers.
enum DKVValueType {
  kDKVValueTypeNone = -1,  // no value
  kDKVValueTypeBool = 0,
  kDKVValueTypeInt32 = 1,
  kDKVValueTypeInt64 = 2,
  kDKVValueTypeFloat = 3,
  kDKVValueTypeDouble = 4,
  kDKVValueTypeUInt32 = 5,
  kDKVValueTypeUInt64 = 6,
  kDKVValueTypeString = 7,
  // Only inside a version-2 key record: the record's value is unusable.
  kDKVValueTypeInvalid = 8,
};

// The string slot of a version-1 store (32 .. 2048 bytes); kStringAuto picks
// the smallest that holds the value. Version 2 ignores it.
enum DKVStringSize {
  kString32 = 0,
  kString64 = 1,
  kString256 = 2,
  kString1024 = 3,
  kString2048 = 4,
  kStringAuto = 5,
};

// What to do when a store's files hold another format version than asked.
enum DKVVersionCompatibilityStrategy {
  kDKVStrategyClearIncompatibleVersionData = 0,
  kDKVStrategyKeepOldVersion = 1,
  kDKVStrategyAutoMigrateDataToVersion = 2,
};

enum DKVThreadMode {
  kDKVThreadModeMulti = 0,
  kDKVThreadModeSingle = 1,
};

// A store's counts. Version 1 reports 0 for the last two; a store that could
// not be opened reports all zero.
struct DKVStatistics {
  uint32_t key_count = 0;
  uint32_t key_file_size = 0;
  uint32_t key_file_used_size = 0;
  uint32_t value_file_size = 0;
  uint32_t value_file_used_size = 0;
  uint32_t free_bytes = 0;
  uint32_t deleted_key_count = 0;
};

}  // namespace base::dkv

#endif  // XQT_DKV_DKV_TYPES_H_
