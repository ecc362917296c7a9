#include "common/database/database_backup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "xqt/utils/time_utils.h"

namespace {

using xqt::testing::ReadFile;
using xqt::testing::TempDir;
using xqt::testing::WriteText;

TEST(DatabaseBackupTest, StampIsTheLocalTimeInFourteenDigits) {
  const uint64_t now = 1706745599;  // any instant; the local zone decides the text
  const std::tm local = util::time::MakeTime(now);
  char expected[32];
  std::snprintf(expected, sizeof(expected), "%04d%02d%02d%02d%02d%02d", local.tm_year, local.tm_mon,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  EXPECT_EQ(base::database::BackupStamp(now), expected);
  EXPECT_EQ(base::database::BackupStamp(now).size(), 14u);
  EXPECT_EQ(base::database::BackupStamp(0).size(), 14u);
}

// Two moves in the same second keep both backups, each with its own side
// files; the database's name is free afterwards.
TEST(DatabaseBackupTest, SideFilesMoveAlongAndAnEarlierBackupIsNeverReplaced) {
  xqt::testing::LogCapture log;
  TempDir dir;
  const std::string path = dir.File("data.db");
  const uint64_t now = 1706745599;
  const std::string stamp = base::database::BackupStamp(now);

  WriteText(path, "first");
  WriteText(path + "-journal", "first journal");
  WriteText(path + "-wal", "first wal");
  EXPECT_EQ(base::database::BackupDatabase(path, now), path + stamp);

  WriteText(path, "second");
  WriteText(path + "-wal", "second wal");
  EXPECT_EQ(base::database::BackupDatabase(path, now), path + stamp + ".1");

  WriteText(path, "third");
  EXPECT_EQ(base::database::BackupDatabase(path, now), path + stamp + ".2");

  const std::vector<std::string> expected = {
      "data.db" + stamp,        "data.db" + stamp + "-journal", "data.db" + stamp + "-wal",
      "data.db" + stamp + ".1", "data.db" + stamp + ".1-wal",   "data.db" + stamp + ".2",
  };
  EXPECT_EQ(dir.List(), expected);
  EXPECT_EQ(ReadFile(path + stamp), "first");
  EXPECT_EQ(ReadFile(path + stamp + "-journal"), "first journal");
  EXPECT_EQ(ReadFile(path + stamp + "-wal"), "first wal");
  EXPECT_EQ(ReadFile(path + stamp + ".1"), "second");
  EXPECT_EQ(ReadFile(path + stamp + ".1-wal"), "second wal");
  EXPECT_EQ(ReadFile(path + stamp + ".2"), "third");
  EXPECT_EQ(log.CountStartingWith("backup database result = 0"), 3u);
}

// A taken side name counts as taken: a stray old -wal beside a free main
// name is not overwritten either.
TEST(DatabaseBackupTest, ANameWhoseSideFileIsTakenIsSkipped) {
  TempDir dir;
  const std::string path = dir.File("data.db");
  const uint64_t now = 1706745599;
  const std::string stamp = base::database::BackupStamp(now);
  WriteText(path + stamp + "-wal", "someone else's");
  WriteText(path, "db");
  EXPECT_EQ(base::database::BackupDatabase(path, now), path + stamp + ".1");
  EXPECT_EQ(ReadFile(path + stamp + "-wal"), "someone else's");
}

TEST(DatabaseBackupTest, AMissingDatabaseIsNotMoved) {
  xqt::testing::LogCapture log;
  TempDir dir;
  EXPECT_EQ(base::database::BackupDatabase(dir.File("absent.db"), 1706745599), "");
  EXPECT_EQ(log.CountStartingWith("backup database result = -2"), 1u);  // UV_ENOENT
}

// The bound of names tried: when every one is taken the database stays.
TEST(DatabaseBackupTest, GivesUpWithoutMovingWhenEveryNameIsTaken) {
  TempDir dir;
  const std::string path = dir.File("d.db");
  const uint64_t now = 1706745599;
  const std::string stamp = base::database::BackupStamp(now);
  WriteText(path + stamp, "x");
  for (int i = 1; i < 100; ++i)
    WriteText(path + stamp + "." + std::to_string(i), "x");
  WriteText(path, "kept");
  EXPECT_EQ(base::database::BackupDatabase(path, now), "");
  EXPECT_EQ(ReadFile(path), "kept");
  // One name more and it moves to exactly that one.
  std::remove((path + stamp + ".99").c_str());
  EXPECT_EQ(base::database::BackupDatabase(path, now), path + stamp + ".99");
}

}  // namespace
