// The seeded stream of store operations that the crash test's child applies
// and its parent replays on a model.
#ifndef XQT_TESTS_COMMON_DKV_CRASH_OPS_H_
#define XQT_TESTS_COMMON_DKV_CRASH_OPS_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "xqt/dkv/dkv.h"

namespace xqt::testing {

constexpr int kCrashKeys = 24;

struct CrashOp {
  bool remove = false;
  std::string key;
  int type = base::dkv::kDKVValueTypeNone;
  std::string bytes;  // the value: raw scalar bytes, or the text
};

// What a key holds in the model. `readable` is false for a key whose last
// write was cut off: it must exist, with its type, but its value is open.
struct CrashEntry {
  int type = base::dkv::kDKVValueTypeNone;
  std::string bytes;
  bool readable = true;
};

// Each key keeps one type for the whole test, so every write either updates
// in place or (strings) moves to another size class. Version 2 also removes
// and re-adds keys.
class CrashOpStream {
 public:
  CrashOpStream(uint32_t seed, int version) : random_(seed), version_(version) {}

  static int TypeOf(int key, int version) {
    static const int v2[] = {base::dkv::kDKVValueTypeInt32,  base::dkv::kDKVValueTypeInt64,
                             base::dkv::kDKVValueTypeString, base::dkv::kDKVValueTypeDouble,
                             base::dkv::kDKVValueTypeBool,   base::dkv::kDKVValueTypeUInt64};
    static const int v1[] = {base::dkv::kDKVValueTypeString, base::dkv::kDKVValueTypeInt64,
                             base::dkv::kDKVValueTypeBool};
    return version == 2 ? v2[key % 6] : v1[key % 3];
  }

  CrashOp Next() {
    CrashOp op;
    const int key = static_cast<int>(random_() % kCrashKeys);
    op.key = "key" + std::to_string(key);
    op.type = TypeOf(key, version_);
    if (version_ == 2 && random_() % 7 == 0) {
      op.remove = true;
      return op;
    }
    const uint64_t value = (uint64_t{random_()} << 32 | random_()) >> (random_() % 64);
    switch (op.type) {
      case base::dkv::kDKVValueTypeInt32:
        op.bytes = Raw(static_cast<int32_t>(value));
        break;
      case base::dkv::kDKVValueTypeBool:
        op.bytes = Raw(static_cast<uint8_t>(value & 1));
        break;
      case base::dkv::kDKVValueTypeString: {
        const size_t length = random_() % (version_ == 2 ? 300 : 257);
        op.bytes.assign(length, static_cast<char>('a' + random_() % 26));
        break;
      }
      case base::dkv::kDKVValueTypeDouble:
        op.bytes = Raw(static_cast<double>(value) / 3.0);
        break;
      default:  // int64, uint64
        op.bytes = Raw(value);
        break;
    }
    return op;
  }

  template <typename T>
  static std::string Raw(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
  }
  template <typename T>
  static T From(const std::string& bytes) {
    T value{};
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
  }

 private:
  std::mt19937 random_;
  int version_;
};

inline void ApplyCrashOp(base::dkv::DKV& store, const CrashOp& op) {
  using S = CrashOpStream;
  if (op.remove) {
    store.RemoveInefficiently(op.key);
    return;
  }
  switch (op.type) {
    case base::dkv::kDKVValueTypeInt32:
      store.SetInt32(op.key, S::From<int32_t>(op.bytes));
      break;
    case base::dkv::kDKVValueTypeInt64:
      store.SetInt64(op.key, S::From<int64_t>(op.bytes));
      break;
    case base::dkv::kDKVValueTypeUInt64:
      store.SetUInt64(op.key, S::From<uint64_t>(op.bytes));
      break;
    case base::dkv::kDKVValueTypeDouble:
      store.SetDouble(op.key, S::From<double>(op.bytes));
      break;
    case base::dkv::kDKVValueTypeBool:
      store.SetBool(op.key, S::From<uint8_t>(op.bytes) != 0);
      break;
    default:
      store.SetString(op.key, op.bytes, base::dkv::kString256);
      break;
  }
}

inline void ApplyCrashOp(std::map<std::string, CrashEntry>& model, const CrashOp& op) {
  if (op.remove)
    model.erase(op.key);
  else
    model[op.key] = CrashEntry{op.type, op.bytes, true};
}

// The value of `key` read as `type`, with `fallback` as the getter's default
// (the raw bytes of a scalar fallback, or a text).
inline std::string ReadCrashValue(base::dkv::DKV& store,
                                  const std::string& key,
                                  int type,
                                  bool alternate) {
  using S = CrashOpStream;
  switch (type) {
    case base::dkv::kDKVValueTypeInt32:
      return S::Raw(store.GetInt32(key, alternate ? 0x5a5a5a5a : -0x5a5a5a5b));
    case base::dkv::kDKVValueTypeInt64:
      return S::Raw(store.GetInt64(key, alternate ? INT64_C(0x5a5a5a5a5a) : -INT64_C(77)));
    case base::dkv::kDKVValueTypeUInt64:
      return S::Raw(store.GetUInt64(key, alternate ? UINT64_C(0xa5a5a5a5a5) : UINT64_C(11)));
    case base::dkv::kDKVValueTypeDouble:
      return S::Raw(store.GetDouble(key, alternate ? -1.25 : 1e300));
    case base::dkv::kDKVValueTypeBool:
      return S::Raw(static_cast<uint8_t>(store.GetBool(key, alternate)));
    default:
      return store.GetString(key, alternate ? "\x01unread" : "\x02unread");
  }
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_COMMON_DKV_CRASH_OPS_H_
