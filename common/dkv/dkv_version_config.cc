/*
 * Builds version configurations, each pairing a version number with one strategy constant. Three
 * factories take the version from the caller and return by value; the last returns a reference to
 * a shared object fixed at version 2.
 */
#include "xqt/dkv/dkv_version_config.h"

namespace base::dkv {

DKVVersionConfig DKVVersionConfig::ClearIncompatibleVersionData(int version) {
  return DKVVersionConfig(version, kDKVStrategyClearIncompatibleVersionData);
}

DKVVersionConfig DKVVersionConfig::KeepOldVersionAndUseNewVersionForNewFile(int version) {
  return DKVVersionConfig(version, kDKVStrategyKeepOldVersion);
}

DKVVersionConfig DKVVersionConfig::AutoMigrateDataToVersion(int version) {
  return DKVVersionConfig(version, kDKVStrategyAutoMigrateDataToVersion);
}

const DKVVersionConfig& DKVVersionConfig::KeepOldVersionAndUseLatestVersionForNewFile() {
  // Built once, on first call, and alive until exit, so the returned reference may be kept.
  static const DKVVersionConfig latest(2, kDKVStrategyKeepOldVersion);
  return latest;
}

}  // namespace base::dkv
