// The files are SQLCipher 4 files: unreadable as plain SQLite, readable
// again with the right key, and written by a codec of the 4.x line.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "tests/common/database/database_fixture.h"
#include "tests/support/peer_process.h"
#include "tests/support/require_program.h"
#include "xqt/database/sqlite_database.h"

namespace {

using xqt::testing::DatabaseTest;
using xqt::testing::Exec;
using xqt::testing::QueryInt;

std::string CipherVersion(base::database::SQLiteDatabase& db) {
  std::unique_ptr<base::database::SQLiteStatement> statement =
      db.CompileStatement("PRAGMA cipher_version;");
  if (!statement)
    return "";
  std::unique_ptr<base::database::SQLiteCursor> cursor = statement->ExecuteQuery();
  return cursor && cursor->MoveToNext() ? cursor->GetText(0) : "";
}

TEST_F(DatabaseTest, KeyedFilesAreSqlCipher4AndThePlainShellCannotReadThem) {
  XQT_REQUIRE_PROGRAM(shell, "sqlite3");
  const std::string keyed = dir_.File("keyed.db");
  const std::string plain = dir_.File("plain.db");
  // Each round drops its connection before the next begins, so neither file is open here when its
  // bytes are read below.
  for (const auto& [path, key] : {std::pair{keyed, "k"}, std::pair{plain, ""}}) {
    std::shared_ptr<base::database::SQLiteDatabase> db =
        base::database::OpenOrCreateDatabase(path, key);
    ASSERT_NE(db, nullptr);
    Exec(*db, "CREATE TABLE t(v TEXT)");
    Exec(*db, "INSERT INTO t VALUES ('visible text')");
    EXPECT_EQ(CipherVersion(*db).rfind("4.", 0), 0u) << CipherVersion(*db);
  }

  const std::string keyed_bytes = xqt::testing::ReadFile(keyed);
  ASSERT_GE(keyed_bytes.size(), 4096u);
  EXPECT_EQ(keyed_bytes.size() % 4096, 0u);  // the codec's default page size
  // rfind with position 0 is a prefix test. SQLCipher stores a random salt in the first 16 bytes,
  // where plain SQLite keeps this header text.
  EXPECT_NE(keyed_bytes.rfind("SQLite format 3", 0), 0u);
  EXPECT_EQ(keyed_bytes.find("visible text"), std::string::npos);
  EXPECT_EQ(xqt::testing::ReadFile(plain).rfind("SQLite format 3", 0), 0u);

  const std::string out = dir_.File("shell.out");
  EXPECT_NE(xqt::testing::RunProgram({shell, keyed, "SELECT v FROM t;"}, out), 0);
  EXPECT_NE(xqt::testing::ReadFile(out).find("not a database"), std::string::npos)
      << xqt::testing::ReadFile(out);
  const std::string plain_out = dir_.File("plain.out");
  // The same query on the plain file shows that the shell and the SQL work, so the failure above
  // comes from the encryption.
  EXPECT_EQ(xqt::testing::RunProgram({shell, plain, "SELECT v FROM t;"}, plain_out), 0);
  EXPECT_EQ(xqt::testing::ReadFile(plain_out), "visible text\n");

  // Reading the row back with the key shows that the data is encrypted, not lost.
  std::shared_ptr<base::database::SQLiteDatabase> again =
      base::database::OpenOrCreateDatabase(keyed, "k");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(QueryInt(*again, "SELECT COUNT(*) FROM t WHERE v = 'visible text'"), 1);
  EXPECT_TRUE(Exceptions().empty());
}

// The engine in this binary is the one built with the codec; the system's
// plain SQLite is not loaded beside it.
TEST(SqlCipherBuildTest, TheCodecEngineIsTheOnlySqliteInTheProcess) {
  // SQLite encodes a version as major * 1000000 + minor * 1000 + patch, so this asks for 3.31.0 or
  // later.
  EXPECT_GE(sqlite3_libversion_number(), 3031000);
  EXPECT_TRUE(sqlite3_compileoption_used("HAS_CODEC"));
  EXPECT_TRUE(sqlite3_compileoption_used("TEMP_STORE=2"));
  // 1 is serialized mode, in which SQLite guards a connection with its own mutexes.
  EXPECT_EQ(sqlite3_threadsafe(), 1);
  const std::string maps = xqt::testing::ReadFile("/proc/self/maps");
  // An unreadable map would be an empty string, and the search below would then pass without
  // having checked anything.
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libsqlite3"), std::string::npos);
}

}  // namespace
