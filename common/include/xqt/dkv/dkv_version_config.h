// The format-version policy a store is opened with.
#ifndef XQT_DKV_DKV_VERSION_CONFIG_H_
#define XQT_DKV_DKV_VERSION_CONFIG_H_

#include "xqt/dkv/dkv_types.h"
#include "xqt/export.h"

namespace base::dkv {

// A target format version and what to do with files of another version.
// Made only by the factories below. A plain value: any thread.
class XQT_EXPORT DKVVersionConfig {
 public:
  // Deletes files of another version and starts empty at `version`.
  static DKVVersionConfig ClearIncompatibleVersionData(int version);
  // Opens files at the version they hold; new files get `version`.
  static DKVVersionConfig KeepOldVersionAndUseNewVersionForNewFile(int version);
  // Copies older data into files of `version`; a downgrade is refused.
  static DKVVersionConfig AutoMigrateDataToVersion(int version);
  // {2, keep old version}: version 2 is the latest format.
  static const DKVVersionConfig& KeepOldVersionAndUseLatestVersionForNewFile();

  DKVVersionConfig(const DKVVersionConfig&) = default;
  DKVVersionConfig(DKVVersionConfig&&) = default;
  DKVVersionConfig& operator=(const DKVVersionConfig&) = default;
  DKVVersionConfig& operator=(DKVVersionConfig&&) = default;

  int target_version() const { return target_version_; }
  DKVVersionCompatibilityStrategy compatibility_strategy() const { return strategy_; }

 private:
  DKVVersionConfig(int version, DKVVersionCompatibilityStrategy strategy)
      : target_version_(version), strategy_(strategy) {}

  int target_version_;
  DKVVersionCompatibilityStrategy strategy_;
};

}  // namespace base::dkv

#endif  // XQT_DKV_DKV_VERSION_CONFIG_H_
