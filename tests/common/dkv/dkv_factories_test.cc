/*
 * Tests how a store picks, keeps, migrates or clears its on-disk version when opened, working on
 * real files in a temporary directory. The fixture supplies one store path, a helper that opens it
 * under a chosen config, and a recorder for fatal errors. A typical test writes a store, closes it
 * by leaving a scope, sometimes alters the files, then reopens under another config and checks
 * version, contents, leftover files and reported errors. That close matters, because a second open
 * while the first store still holds the files yields a store of version 0 that answers only
 * defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/common/dkv/dkv_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "xqt/dkv/dkv.h"

namespace {

using base::dkv::DKV;
using base::dkv::DKVVersionConfig;
using xqt::testing::Le32;
using xqt::testing::ReadFile;

class DKVFactoriesTest : public ::testing::Test {
 protected:
  std::unique_ptr<DKV> Open(const DKVVersionConfig& config) { return DKV::Create(path_, config); }
  // Reads the little-endian 32-bit word at byte 24 straight from disk, so the check does not
  // depend on what an open store reports about itself.
  int StoredVersion(const std::string& file) { return static_cast<int>(Le32(ReadFile(file), 24)); }
  std::string KeyFile() const { return DKV::GetKeyFilePath(path_); }
  std::string ValueFile() const { return DKV::GetValueFilePath(path_); }
  // A version-1 store holding one key of each of its types.
  void MakeVersion1() {
    // The store is local, so it is closed on return and the caller can reopen the same path.
    auto store = Open(DKVVersionConfig::ClearIncompatibleVersionData(1));
    store->SetString("s", "text", base::dkv::kStringAuto);
    store->SetInt64("n", -123456789);
    store->SetBool("b", true);
  }
  bool AnyFileContains(const std::string& part) {
    for (const std::string& name : temp_.List()) {
      if (name.find(part) != std::string::npos)
        return true;
    }
    return false;
  }

  // Members are built in declaration order: path_ is computed from temp_, so temp_ must stay above
  // it.
  xqt::testing::TempDir temp_;
  std::string path_ = temp_.File("store");
  xqt::testing::FatalErrorRecorder errors_;
};

TEST_F(DKVFactoriesTest, NewFilesGetTheTargetVersion) {
  auto store = Open(DKVVersionConfig::ClearIncompatibleVersionData(1));
  EXPECT_EQ(store->ImplementationVersion(), 1);
  EXPECT_EQ(StoredVersion(KeyFile()), 1);
  EXPECT_EQ(StoredVersion(ValueFile()), 1);
  store.reset();
  // The same config as in the next test, but on a path without files: here it creates version 2,
  // there it leaves an existing version 1 alone.
  auto latest = DKV::Create(temp_.File("other"),
                            DKVVersionConfig::KeepOldVersionAndUseLatestVersionForNewFile());
  EXPECT_EQ(latest->ImplementationVersion(), 2);
  EXPECT_EQ(DKV::GetKeyFilePath("p"), "p.dk");
  EXPECT_EQ(DKV::GetValueFilePath("p"), "p.dv");
}

TEST_F(DKVFactoriesTest, KeepOldVersionOpensVersion1AsItIs) {
  MakeVersion1();
  auto store = Open(DKVVersionConfig::KeepOldVersionAndUseLatestVersionForNewFile());
  EXPECT_EQ(store->ImplementationVersion(), 1);
  EXPECT_EQ(store->GetString("s", ""), "text");
  EXPECT_TRUE(errors_.Messages().empty());
}

TEST_F(DKVFactoriesTest, MigrationToVersion2KeepsEveryKeyAndLeavesNoTemporaryFiles) {
  MakeVersion1();
  // The capture has to exist before the open, since the migration logs its lines while the store
  // is being created.
  xqt::testing::LogCapture log;
  auto store = Open(DKVVersionConfig::AutoMigrateDataToVersion(2));
  EXPECT_EQ(store->ImplementationVersion(), 2);
  EXPECT_EQ(StoredVersion(KeyFile()), 2);
  EXPECT_EQ(StoredVersion(ValueFile()), 2);
  EXPECT_EQ(store->Size(), 3);
  EXPECT_EQ(store->GetString("s", ""), "text");
  EXPECT_EQ(store->GetType("n"), base::dkv::kDKVValueTypeInt64);
  EXPECT_EQ(store->GetInt64("n", 0), -123456789);
  EXPECT_TRUE(store->GetBool("b", false));
  EXPECT_FALSE(AnyFileContains(".tmp"));
  // The trailing number is 1 for a completed upgrade and 0 for a failed one. The two rename lines
  // below read the other way round, as 0 is the success result of a rename.
  EXPECT_EQ(log.Count(6, "upgrade " + path_ + " from version 1 to 2: 1"), 1);
  EXPECT_EQ(log.Count(6, "rename file " + path_ + ".tmp.dv to " + ValueFile() + ": 0"), 1);
  EXPECT_EQ(log.Count(6, "rename file " + path_ + ".tmp.dk to " + KeyFile() + ": 0"), 1);
  EXPECT_EQ(log.Count(6, "key size = 3, deleted keys = 0"), 1);
  EXPECT_TRUE(errors_.Messages().empty());
}

TEST_F(DKVFactoriesTest, MigrationThatMeetsAFatalErrorKeepsTheOldFiles) {
  MakeVersion1();
  // Break the checksum of the first value: the copy cannot read it.
  const std::string values = ReadFile(ValueFile());
  // Flipping the lowest bit guarantees a byte different from the stored one, whatever its value
  // was; a fixed replacement could happen to match.
  xqt::testing::PatchFile(ValueFile(), 140, std::string(1, static_cast<char>(values[140] ^ 1)));
  // Taken before the migration attempt, so the byte-for-byte comparison below shows that the
  // failed upgrade left the key file untouched.
  const std::string old_keys = ReadFile(KeyFile());
  xqt::testing::LogCapture log;
  auto store = Open(DKVVersionConfig::AutoMigrateDataToVersion(2));
  EXPECT_EQ(store->ImplementationVersion(), 1);
  EXPECT_EQ(ReadFile(KeyFile()), old_keys);
  // Only "s" was damaged; the other two keys must still be readable from the version 1 store that
  // is handed back.
  EXPECT_EQ(store->GetInt64("n", 0), -123456789);
  EXPECT_TRUE(store->GetBool("b", false));
  EXPECT_EQ(log.Count(6, "upgrade " + path_ + " from version 1 to 2: 0"), 1);
  EXPECT_GE(errors_.Count("unexpected type kDKVValueTypeNone: s"), 1);
  EXPECT_FALSE(AnyFileContains(".tmp"));
}

TEST_F(DKVFactoriesTest, MigrationInterruptedBetweenItsRenamesIsFinishedAtOpening) {
  MakeVersion1();
  {
    // The suffixes go after the whole path, so this creates ".tmp.dk" and ".tmp.dv", the names a
    // migration uses for its copy.
    auto fresh = DKV::Create(path_ + ".tmp", DKVVersionConfig::ClearIncompatibleVersionData(2));
    // Differs from the "text" in the old store, so the value read at the end tells which pair of
    // files was used.
    fresh->SetString("s", "copied", base::dkv::kStringAuto);
  }
  // The value file was already moved over the old one when the process died.
  ASSERT_EQ(std::rename((path_ + ".tmp.dv").c_str(), ValueFile().c_str()), 0);
  // At this point the value file is version 2, the key file is still version 1 and only ".tmp.dk"
  // is left. Opening has to complete the second rename, not start a new copy.
  auto store = Open(DKVVersionConfig::AutoMigrateDataToVersion(2));
  EXPECT_EQ(store->ImplementationVersion(), 2);
  EXPECT_EQ(store->GetString("s", ""), "copied");
  EXPECT_FALSE(AnyFileContains(".tmp"));
}

TEST_F(DKVFactoriesTest, MigrationInterruptedDuringTheCopyIsDropped) {
  MakeVersion1();
  {
    // Both temporary files remain here, which means no rename had begun and the old pair is still
    // whole.
    auto partial = DKV::Create(path_ + ".tmp", DKVVersionConfig::ClearIncompatibleVersionData(2));
    partial->SetString("s", "half", base::dkv::kStringAuto);
  }
  // A config that does not migrate: with an automatic upgrade the store would be copied again and
  // version 1 could not be observed.
  auto store = Open(DKVVersionConfig::KeepOldVersionAndUseLatestVersionForNewFile());
  EXPECT_EQ(store->ImplementationVersion(), 1);
  EXPECT_EQ(store->GetString("s", ""), "text");
  EXPECT_FALSE(AnyFileContains(".tmp"));
}

TEST_F(DKVFactoriesTest, DowngradeIsRefusedAndTheDataKept) {
  {
    auto store = Open(DKVVersionConfig::ClearIncompatibleVersionData(2));
    store->SetInt32("k", 1);
  }
  // Asking for a lower version neither converts nor clears: the store opens as version 2 and the
  // refusal is reported once.
  auto store = Open(DKVVersionConfig::AutoMigrateDataToVersion(1));
  EXPECT_EQ(store->ImplementationVersion(), 2);
  EXPECT_EQ(store->GetInt32("k", 0), 1);
  EXPECT_EQ(errors_.Messages(),
            std::vector<std::string>{"unsupported version downgrade: from version 2 to 1"});
  // The adapter reports its own errors.
  EXPECT_EQ(errors_.Stores(), std::vector<DKV*>{store.get()});
}

TEST_F(DKVFactoriesTest, ClearingReplacesOtherVersionsWithEmptyFiles) {
  {
    auto store = Open(DKVVersionConfig::ClearIncompatibleVersionData(2));
    store->SetInt32("k", 1);
  }
  auto store = Open(DKVVersionConfig::ClearIncompatibleVersionData(1));
  EXPECT_EQ(store->ImplementationVersion(), 1);
  EXPECT_EQ(store->Size(), 0);
  EXPECT_EQ(StoredVersion(KeyFile()), 1);
  EXPECT_EQ(errors_.Messages(),
            std::vector<std::string>{"incompatible version: expected version 1, actual version 2"});
}

TEST_F(DKVFactoriesTest, CopyDataKeepsOrOverwritesExistingKeys) {
  auto src = Open(DKVVersionConfig::ClearIncompatibleVersionData(2));
  auto dst = DKV::Create(temp_.File("dst"), DKVVersionConfig::ClearIncompatibleVersionData(2));
  src->SetInt32("a", 1);
  src->SetDouble("b", 2.5);
  src->SetUInt64("c", 3);
  dst->SetInt32("a", 10);
  // Without overwriting, "a" stays 10 while the missing "b" and "c" are added; the second call,
  // with overwriting, turns "a" into 1.
  DKV::CopyData(*src, *dst, false);
  EXPECT_EQ(dst->GetInt32("a", 0), 10);
  EXPECT_EQ(dst->GetDouble("b", 0), 2.5);
  EXPECT_EQ(dst->GetUInt64("c", 0), 3u);
  DKV::CopyData(*src, *dst, true);
  EXPECT_EQ(dst->GetInt32("a", 0), 1);
  EXPECT_TRUE(errors_.Messages().empty());
}

TEST_F(DKVFactoriesTest, StoreWhoseFilesAreHeldElsewhereAnswersDefaults) {
  auto first = Open(DKVVersionConfig::ClearIncompatibleVersionData(2));
  first->SetInt32("k", 1);
  // `first` must stay open here, as it is what keeps the files from this second store.
  auto second = Open(DKVVersionConfig::ClearIncompatibleVersionData(2));
  EXPECT_EQ(second->ImplementationVersion(), 0);
  EXPECT_EQ(second->GetType("k"), base::dkv::kDKVValueTypeNone);
  EXPECT_EQ(second->GetString("k", "default"), "default");
  EXPECT_FALSE(second->Has("k"));
  // This write must be dropped: `first` still reads 1 at the end.
  second->SetInt32("k", 2);
  base::dkv::DKVStatistics stats = second->GetStatistics();
  EXPECT_EQ(stats.key_count + stats.key_file_size + stats.value_file_size, 0u);
  EXPECT_EQ(second->GetPath(), path_);
  EXPECT_EQ(first->GetInt32("k", 0), 1);
  EXPECT_GE(errors_.Count("mmap file create failed"), 1);
}

TEST_F(DKVFactoriesTest, MappingErrorsNameTheAdapterAndListenersAreReadAtEachReport) {
  {
    auto store = Open(DKVVersionConfig::ClearIncompatibleVersionData(2));
    store->SetInt32("k", 1);
  }
  xqt::testing::PatchFile32(KeyFile(), 40, 1);
  auto store = Open(DKVVersionConfig::ClearIncompatibleVersionData(2));
  // An assertion rather than an expectation, because the next lines index element 0.
  ASSERT_GE(errors_.Messages().size(), 1u);
  EXPECT_EQ(errors_.Messages()[0], "check metadata failed: 2");
  EXPECT_EQ(errors_.Stores()[0], store.get());
  // The damaged pair was kept aside, both files.
  int kept = 0;
  // Each matching name adds 1, so a damaged key file and value file give 2.
  for (const std::string& name : temp_.List())
    kept += name.find(".damaged-") != std::string::npos;
  EXPECT_EQ(kept, 2);
  // Drops the metadata error, so that the emptiness check below covers only what happens while no
  // listener is set.
  errors_.Clear();

  // Without a listener the error is still written at level 1.
  base::dkv::DKV::SetDKVFatalErrorListener(nullptr);
  xqt::testing::LogCapture log;
  // Fixes the type of "k2" as int64, type 2, so the int32 write that follows, type 1, is a
  // mismatch.
  store->SetInt64("k2", 1);
  store->SetInt32("k2", 1);
  EXPECT_EQ(log.Count(1, "incompatible type: actual type = 2, expected type = 1"), 1);
  EXPECT_TRUE(errors_.Messages().empty());
  // A listener installed later hears the store's later errors.
  base::dkv::DKV::SetDKVFatalErrorListener(&errors_);
  // The same store object repeats the mismatch without being reopened, so the listener cannot have
  // been fixed at creation.
  store->SetInt32("k2", 1);
  EXPECT_EQ(errors_.Count("incompatible type: actual type = 2, expected type = 1"), 1);
}

}  // namespace
