// Decorates a store for use from any thread: reads share a writer-preferring
// lock, writes hold it alone.
#ifndef XQT_COMMON_DKV_MULTI_THREAD_DKV_WRAPPER_H_
#define XQT_COMMON_DKV_MULTI_THREAD_DKV_WRAPPER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/dkv/abstract_dkv.h"
#include "common/dkv/rw_lock.h"

namespace base::dkv {

// Owns the store. Any thread. The lock is held while the store reports a
// fatal error, so a listener must not call back into the same store.
class MultiThreadDKVWrapper : public DKV {
 public:
  explicit MultiThreadDKVWrapper(std::unique_ptr<AbstractDKV> store);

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
  int ImplementationVersion() override;
  const std::string& GetPath() override;

 private:
  std::unique_ptr<AbstractDKV> store_;
  RWLock lock_;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_MULTI_THREAD_DKV_WRAPPER_H_
