// What every factory hands out: opens a store's two files, settles the
// format version by the caller's policy (clear, keep or migrate), builds the
// store of that version and wraps it for one thread or many.
#ifndef XQT_COMMON_DKV_DKV_ADAPTER_H_
#define XQT_COMMON_DKV_DKV_ADAPTER_H_

#include <memory>
#include <string>
#include <vector>

#include "common/dkv/abstract_dkv.h"
#include "common/dkv/kv_file_pair.h"

namespace base::dkv {

// Settled by its constructor for its whole life: with a store (every call
// forwards) or without one (every call answers its default). Built and
// destroyed on one thread; calls follow the wrapper's thread rule.
class DKVAdapter : public AbstractDKV {
 public:
  struct Options {
    DKVThreadMode thread_mode;
    DKVVersionConfig config;
  };

  DKVAdapter(const std::string& path, const Options& options);
  ~DKVAdapter() override;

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

  bool has_store() const { return store_ != nullptr; }

 private:
  void OpenFiles(int version);

  std::unique_ptr<KVFilePair> files_;
  std::unique_ptr<DKV> store_;
};

// The file helpers of the store: log and answer whether the call succeeded.
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Copies the store at path into files of `version` and puts them in its
// place. The old files stay until the new ones are complete, and stay
// untouched when the copy met any fatal error. True when the data now lies
// in files of `version`.
bool MigrateToVersion(const std::string& path, int version);
// Finishes or undoes a migration that a crash interrupted: new files that
// were complete are put in place, partial ones are removed.
void RecoverInterruptedMigration(const std::string& path);

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_DKV_ADAPTER_H_
