/*
 * Chooses, when a store is opened, which on-disk format will serve it, then passes each call
 * through to that format's store. The constructor first settles leftovers of a broken-off
 * migration, then opens the file pair and compares its stored version with the wanted one; a
 * mismatch may clear the files, copy them into a newer format or leave them as they are. Migration
 * builds a second pair beside the first and swaps it in by two renames, value file first, and
 * recovery reads from the temporary files that remain how far this got. When no store could be
 * built, store_ stays null and calls answer defaults.
 */
#include "common/dkv/dkv_adapter.h"

#include <fstream>

#include "common/dkv/dkv1.h"
#include "common/dkv/dkv2.h"
#include "common/dkv/multi_thread_dkv_wrapper.h"
#include "common/dkv/single_thread_dkv_wrapper.h"
#include "xqt/utils/file_utils.h"

namespace base::dkv {

// Only code 0 counts as success. The callers here ignore the answer, so a failed removal shows
// only in the log.
bool RemoveFile(const std::string& path) {
  const int code = util::file::RemoveFile(path);
  XQT_LOG(6) << "remove file " << path << ": " << code;
  return code == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  const int code = util::file::RenameFile(from, to);
  XQT_LOG(6) << "rename file " << from << " to " << to << ": " << code;
  return code == 0;
}

namespace {

// The suffix goes on the store's path, and the key and value file names are then derived from the
// result, so the temporary pair can be opened as a store of its own.
std::string TempPath(const std::string& path) {
  return path + ".tmp";
}

// The key file goes first: a value file left alone always means an
// unfinished copy, never a finished one.
void RemoveTempFiles(const std::string& tmp) {
  RemoveFile(DKV::GetKeyFilePath(tmp));
  RemoveFile(DKV::GetValueFilePath(tmp));
}

}  // namespace

// Decides by which temporary files exist. Key alone: the value rename was done, so only the key
// rename is left. Value alone or both: the value file at path was not yet replaced, so the old
// pair still holds the data and the copy is dropped. Neither: nothing to do.
void RecoverInterruptedMigration(const std::string& path) {
  const std::string tmp = TempPath(path);
  const bool key = util::file::IsFileExist(DKV::GetKeyFilePath(tmp));
  const bool value = util::file::IsFileExist(DKV::GetValueFilePath(tmp));
  if (key && !value) {
    // The new value file is already in place: the new key file completes it.
    XQT_LOG(6) << "finish interrupted migration of " << path;
    RenameFile(DKV::GetKeyFilePath(tmp), DKV::GetKeyFilePath(path));
  } else if (value) {
    XQT_LOG(6) << "drop unfinished migration of " << path;
    RemoveTempFiles(tmp);
  }
}

bool MigrateToVersion(const std::string& path, int version) {
  const std::string tmp = TempPath(path);
  // Leftovers would otherwise be opened as the fresh store and mix their keys into the copy.
  RemoveTempFiles(tmp);
  bool copied = false;
  {
    // The keep policy opens the old data in its own format; the migrating policy would start
    // another migration from in here.
    std::unique_ptr<DKV> old =
        DKV::Create(path, DKVVersionConfig::KeepOldVersionAndUseNewVersionForNewFile(version));
    // Version 0 means an adapter without a store. No temporary file exists yet, so there is
    // nothing to remove.
    if (old->ImplementationVersion() == 0)
      return false;
    // The value file exists before the key file, so that a key file alone
    // can only be the survivor of the renames below.
    { std::ofstream create(DKV::GetValueFilePath(tmp), std::ios::binary | std::ios::app); }
    std::unique_ptr<DKV> fresh =
        DKV::Create(tmp, DKVVersionConfig::ClearIncompatibleVersionData(version));
    if (fresh->ImplementationVersion() == version) {
      // The counter is compared, not reset: 3 before and 3 after accepts the copy, 3 before and 4
      // after discards it. The size check also rejects a copy that lacks keys without a fatal
      // error.
      const unsigned before = FatalErrorsOnThisThread();
      DKV::CopyData(*old, *fresh, true);
      copied = FatalErrorsOnThisThread() == before && fresh->Size() == old->Size();
    }
    // Both stores must let go of their files before these are renamed or removed below.
    fresh.reset();
    old.reset();
  }
  if (!copied) {
    RemoveTempFiles(tmp);
    return false;
  }
  if (!RenameFile(DKV::GetValueFilePath(tmp), DKV::GetValueFilePath(path))) {
    RemoveTempFiles(tmp);
    return false;
  }
  // From here the new key file completes the pair; should this rename fail,
  // the next opening finishes it.
  return RenameFile(DKV::GetKeyFilePath(tmp), DKV::GetKeyFilePath(path));
}

DKVAdapter::DKVAdapter(const std::string& path, const Options& options) : AbstractDKV(path) {
  const int target = options.config.target_version();
  // Must precede OpenFiles, since it may replace or delete files on disk.
  RecoverInterruptedMigration(path);
  OpenFiles(target);
  int stored = files_->StoredVersion();
  // With -1 there is no version to build a store for, so store_ stays null.
  if (stored == -1)
    return;
  if (stored != target) {
    switch (options.config.compatibility_strategy()) {
      case kDKVStrategyClearIncompatibleVersionData:
        DKV_FATAL(this) << "incompatible version: expected version " << target
                        << ", actual version " << stored;
        // Releases the pair before its files are deleted; the reopening then starts from no files,
        // in the target version.
        files_.reset();
        RemoveFile(DKV::GetKeyFilePath(path));
        RemoveFile(DKV::GetValueFilePath(path));
        OpenFiles(target);
        break;
      case kDKVStrategyAutoMigrateDataToVersion:
        // Only upgrades are migrated: stored 1 with target 2 is copied, while stored 2 with target
        // 1 logs the error and goes on with the version 2 data.
        if (target > stored) {
          // MigrateToVersion opens the same path itself, so this adapter's hold on the files has
          // to end first.
          files_.reset();
          const bool ok = MigrateToVersion(path, target);
          XQT_LOG(6) << "upgrade " << path << " from version " << stored << " to " << target << ": "
                     << (ok ? 1 : 0);
          OpenFiles(target);
        } else {
          DKV_FATAL(this) << "unsupported version downgrade: from version " << stored << " to "
                          << target;
        }
        break;
      // Keeps the stored format, so files of version 1 are served by DKV1 even when the target is
      // 2.
      default:
        break;
    }
  }
  // Read again because the branches above may have replaced the files; the store must match what
  // is there now, not the target.
  stored = files_->StoredVersion();
  std::unique_ptr<AbstractDKV> store;
  if (stored == 1) {
    // The store gets a plain pointer; files_ keeps ownership and has to outlive it.
    store = std::make_unique<DKV1>(path, files_.get());
  } else if (stored == 2) {
    store = std::make_unique<DKV2>(path, files_.get());
  } else {
    if (stored != -1)
      DKV_FATAL(this) << "unexpected version " << stored;
    return;
  }
  if (options.thread_mode == kDKVThreadModeMulti)
    store_ = std::make_unique<MultiThreadDKVWrapper>(std::move(store));
  else if (options.thread_mode == kDKVThreadModeSingle)
    store_ = std::make_unique<SingleThreadDKVWrapper>(std::move(store));
}

// The store goes first because it still points into files_.
DKVAdapter::~DKVAdapter() {
  store_.reset();
  files_.reset();
}

// The new pair is constructed before the assignment frees an old one, so callers reset files_
// first when reopening.
void DKVAdapter::OpenFiles(int version) {
  files_ = std::make_unique<KVFilePair>(GetPath(), version, this);
}

int DKVAdapter::GetType(const std::string& key) {
  if (!store_)
    return kDKVValueTypeNone;
  return store_->GetType(key);
}

std::string DKVAdapter::GetString(const std::string& key, const std::string& default_value) {
  if (!store_)
    return default_value;
  return store_->GetString(key, default_value);
}

int64_t DKVAdapter::GetInt64(const std::string& key, int64_t default_value) {
  if (!store_)
    return default_value;
  return store_->GetInt64(key, default_value);
}

uint64_t DKVAdapter::GetUInt64(const std::string& key, uint64_t default_value) {
  if (!store_)
    return default_value;
  return store_->GetUInt64(key, default_value);
}

int32_t DKVAdapter::GetInt32(const std::string& key, int32_t default_value) {
  if (!store_)
    return default_value;
  return store_->GetInt32(key, default_value);
}

uint32_t DKVAdapter::GetUInt32(const std::string& key, uint32_t default_value) {
  if (!store_)
    return default_value;
  return store_->GetUInt32(key, default_value);
}

bool DKVAdapter::GetBool(const std::string& key, bool default_value) {
  if (!store_)
    return default_value;
  return store_->GetBool(key, default_value);
}

double DKVAdapter::GetDouble(const std::string& key, double default_value) {
  if (!store_)
    return default_value;
  return store_->GetDouble(key, default_value);
}

float DKVAdapter::GetFloat(const std::string& key, float default_value) {
  if (!store_)
    return default_value;
  return store_->GetFloat(key, default_value);
}

// Without a store the value is dropped silently, as in the other setters.
void DKVAdapter::SetString(const std::string& key, const std::string& value, DKVStringSize size) {
  if (store_)
    store_->SetString(key, value, size);
}

void DKVAdapter::SetInt64(const std::string& key, int64_t value) {
  if (store_)
    store_->SetInt64(key, value);
}

void DKVAdapter::SetUInt64(const std::string& key, uint64_t value) {
  if (store_)
    store_->SetUInt64(key, value);
}

void DKVAdapter::SetInt32(const std::string& key, int32_t value) {
  if (store_)
    store_->SetInt32(key, value);
}

void DKVAdapter::SetUInt32(const std::string& key, uint32_t value) {
  if (store_)
    store_->SetUInt32(key, value);
}

void DKVAdapter::SetBool(const std::string& key, bool value) {
  if (store_)
    store_->SetBool(key, value);
}

void DKVAdapter::SetDouble(const std::string& key, double value) {
  if (store_)
    store_->SetDouble(key, value);
}

void DKVAdapter::SetFloat(const std::string& key, float value) {
  if (store_)
    store_->SetFloat(key, value);
}

bool DKVAdapter::RemoveInefficiently(const std::string& key) {
  if (!store_)
    return false;
  return store_->RemoveInefficiently(key);
}

bool DKVAdapter::Has(const std::string& key) {
  if (!store_)
    return false;
  return store_->Has(key);
}

int DKVAdapter::Size() {
  if (!store_)
    return 0;
  return store_->Size();
}

std::vector<std::string> DKVAdapter::Keys() {
  if (!store_)
    return {};
  return store_->Keys();
}

DKVStatistics DKVAdapter::GetStatistics() {
  if (!store_)
    return DKVStatistics();
  return store_->GetStatistics();
}

// The 0 given without a store is what MigrateToVersion tests to see whether the old data could be
// opened.
int DKVAdapter::ImplementationVersion() {
  if (!store_)
    return 0;
  return store_->ImplementationVersion();
}

}  // namespace base::dkv
