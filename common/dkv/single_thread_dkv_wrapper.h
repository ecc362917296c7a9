// Decorates a store for use on the thread that made it: a call from any
// other thread is reported as a fatal error, then runs all the same.
#ifndef XQT_COMMON_DKV_SINGLE_THREAD_DKV_WRAPPER_H_
#define XQT_COMMON_DKV_SINGLE_THREAD_DKV_WRAPPER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/dkv/abstract_dkv.h"

namespace base::dkv {

// Owns the store. Made on the thread the store belongs to; the check runs
// on every call, from any thread, and does not block.
class SingleThreadDKVWrapper : public DKV {
 public:
  explicit SingleThreadDKVWrapper(std::unique_ptr<AbstractDKV> store);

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
  void CheckThreadWithKey(const char* function, const std::string& key);
  void CheckThreadWithMsg(const char* function, const char* message);

  std::unique_ptr<AbstractDKV> store_;
  // The thread that made the wrapper; compared on every call, so it is the
  // cheap standard id rather than the kernel's.
  std::thread::id thread_id_;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_SINGLE_THREAD_DKV_WRAPPER_H_
