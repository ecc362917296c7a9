// The typed key-value store: string keys, each holding one value of eight
// scalar or string types, kept in two memory-mapped files, the key file
// (path + ".dk") and the value file (path + ".dv").
//
//   auto store = base::dkv::DKV::Create(path,
//       base::dkv::DKVVersionConfig::KeepOldVersionAndUseLatestVersionForNewFile());
//   store->SetInt32("count", 5);
//   int count = store->GetInt32("count", 0);
//
// Every change is in the mapped files when the call returns, so it survives
// the process being killed. Getters never fail towards the caller: a value
// that cannot be read gives the default. Setters return nothing; errors that
// lose or hide data are fatal errors: a level 1 log line and a synchronous
// call of the process-wide DKVFatalErrorListener, after which the operation
// goes on with its failure value.
//
// A store from Create must be used on the thread that made it (calls from
// another thread are reported as fatal errors, then run); one from
// Concurrent may be used from any thread. The files of an open store are
// held exclusively: a second store on the same path fails to open.
#ifndef XQT_DKV_DKV_H_
#define XQT_DKV_DKV_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xqt/dkv/dkv_types.h"
#include "xqt/dkv/dkv_version_config.h"
#include "xqt/dkv/fatal_error.h"
#include "xqt/export.h"

namespace base::dkv {

class XQT_EXPORT DKV {
 public:
  DKV() = default;
  DKV(const DKV&) = default;
  DKV& operator=(const DKV&) = default;
  virtual ~DKV();

  // The type code of the key; kDKVValueTypeNone when absent or unusable.
  virtual int GetType(const std::string& key) = 0;
  virtual std::string GetString(const std::string& key, const std::string& default_value) = 0;
  virtual int64_t GetInt64(const std::string& key, int64_t default_value) = 0;
  virtual uint64_t GetUInt64(const std::string& key, uint64_t default_value) = 0;
  virtual int32_t GetInt32(const std::string& key, int32_t default_value) = 0;
  virtual uint32_t GetUInt32(const std::string& key, uint32_t default_value) = 0;
  virtual bool GetBool(const std::string& key, bool default_value) = 0;
  virtual double GetDouble(const std::string& key, double default_value) = 0;
  virtual float GetFloat(const std::string& key, float default_value) = 0;
  // `size` chooses the version-1 string slot; version 2 ignores it.
  virtual void SetString(const std::string& key, const std::string& value, DKVStringSize size) = 0;
  virtual void SetInt64(const std::string& key, int64_t value) = 0;
  virtual void SetUInt64(const std::string& key, uint64_t value) = 0;
  virtual void SetInt32(const std::string& key, int32_t value) = 0;
  virtual void SetUInt32(const std::string& key, uint32_t value) = 0;
  virtual void SetBool(const std::string& key, bool value) = 0;
  virtual void SetDouble(const std::string& key, double value) = 0;
  virtual void SetFloat(const std::string& key, float value) = 0;
  // Removes the key (version 2 only); its record stays in the key file.
  virtual bool RemoveInefficiently(const std::string& key) = 0;
  virtual bool Has(const std::string& key) = 0;
  virtual int Size() = 0;
  virtual std::vector<std::string> Keys() = 0;
  virtual DKVStatistics GetStatistics() = 0;
  // The on-disk format of the open store (1 or 2); 0 when none is open.
  virtual int ImplementationVersion() = 0;
  virtual const std::string& GetPath() = 0;

  // A store bound to the calling thread.
  static std::unique_ptr<DKV> Create(const std::string& path, const DKVVersionConfig& config);
  // A store that any thread may use, behind a writer-preferring lock.
  static std::unique_ptr<DKV> Concurrent(const std::string& path, const DKVVersionConfig& config);
  // Copies every key of src into dst by its type; keys dst already has are
  // kept unless `overwrite`. Strings go in with kStringAuto.
  static void CopyData(DKV& src, DKV& dst, bool overwrite);
  static std::string GetKeyFilePath(const std::string& path);
  static std::string GetValueFilePath(const std::string& path);
  // Installs (or clears, with null) the one process-wide listener. Not owned.
  static void SetDKVFatalErrorListener(DKVFatalErrorListener* listener);
};

}  // namespace base::dkv

#endif  // XQT_DKV_DKV_H_
