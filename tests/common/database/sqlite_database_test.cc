/*
 * Tests opening, damage handling, key derivation, transactions and lifetimes of the SQLite layer
 * against real files. Most tests create a database, drop the connection, change the file, key,
 * device or lock, and open it again, then look at the tables, the backups beside the file and the
 * recorded reports. Some go round the layer with OpenWithKey and a raw sqlite3 handle, to hold a
 * lock or to prove which key bytes the engine receives.
 */
#include "xqt/database/sqlite_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>

#include "common/database/database_key.h"
#include "common/database/sqlite_open.h"
#include "platform/fact_store.h"
#include "tests/common/database/database_fixture.h"
#include "xqt/utils/crypto.h"

namespace {

using base::database::OpenOrCreateDatabase;
using base::database::SQLiteDatabase;
using xqt::testing::Backups;
using xqt::testing::DatabaseTest;
using xqt::testing::Exec;
using xqt::testing::kTestDeviceId;
using xqt::testing::QueryInt;
using xqt::testing::TableExists;

constexpr char kKey[] = "app-secret-key";

// A database at `path` holding table t with `rows` rows.
void MakeDatabase(const std::string& path, const std::string& key, int rows) {
  // The only owner is this local pointer, so the database is let go on return and callers can read
  // or reopen the file.
  std::shared_ptr<SQLiteDatabase> db = OpenOrCreateDatabase(path, key);
  ASSERT_NE(db, nullptr);
  Exec(*db, "CREATE TABLE t(v INTEGER)");
  for (int i = 0; i < rows; ++i)
    Exec(*db, "INSERT INTO t VALUES (" + std::to_string(i) + ")");
}

TEST_F(DatabaseTest, CreatesPlainAndKeyedDatabasesAndReopensThem) {
  for (const std::string key : {"", kKey}) {
    SCOPED_TRACE("key '" + key + "'");
    const std::string path = dir_.File(key.empty() ? "plain.db" : "keyed.db");
    MakeDatabase(path, key, 3);
    std::shared_ptr<SQLiteDatabase> db = OpenOrCreateDatabase(path, key);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(QueryInt(*db, "SELECT COUNT(*) FROM t"), 3);
    // Both sides are booleans: the plain header must be there exactly when the key is empty.
    EXPECT_EQ(xqt::testing::ReadFile(path).rfind("SQLite format 3", 0) == 0, key.empty());
  }
  EXPECT_TRUE(Exceptions().empty());
  EXPECT_TRUE(Backups(dir_, "plain.db").empty());
  EXPECT_TRUE(Backups(dir_, "keyed.db").empty());
}

// Another key, another device, or no database at all: the file is moved
// aside whole, a fresh database takes its place, and "check" is reported.
TEST_F(DatabaseTest, UnreadableFileIsMovedAsideAndAFreshDatabaseOpened) {
  struct Case {
    const char* name;
    const char* reopen_key;
    const char* reopen_device;  // null: the same device
    bool garbage;               // the file is no database at all
  } const cases[] = {
      {"other key", "another-key", nullptr, false},
      {"other device", kKey, "OTHER DISK", false},
      {"not a database", kKey, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqt::testing::TempDir dir;
    const std::string path = dir.File("data.db");
    if (c.garbage)
      xqt::testing::WriteText(path, std::string(4096, 'x'));
    else
      MakeDatabase(path, kKey, 2);
    // Taken before the reopening, to prove later that the backup is the old file byte for byte.
    const std::string before = xqt::testing::ReadFile(path);
    // The caller's key stays the same, but the key derived from it and the device changes, so the
    // file can no longer be decrypted.
    if (c.reopen_device)
      xqt::platform::SetFact(xqt::platform::Fact::kRootDiskSerial, c.reopen_device);
    // The recorder is shared by all the cases, so the new report is counted relative to this
    // number: 0, 1 and 2 in turn.
    const size_t reported = Exceptions().size();

    std::shared_ptr<SQLiteDatabase> db = OpenOrCreateDatabase(path, c.reopen_key);
    // The identifier is put back at once, since the next case has to create its database under the
    // usual device.
    xqt::platform::SetFact(xqt::platform::Fact::kRootDiskSerial, kTestDeviceId);

    ASSERT_NE(db, nullptr);
    EXPECT_FALSE(TableExists(*db, "t"));
    Exec(*db, "CREATE TABLE fresh(v)");  // the new one works
    std::vector<std::string> backups = Backups(dir, "data.db");
    ASSERT_EQ(backups.size(), 1u);
    // 7 characters of name plus 14 digits make 21, so the backup has neither a ".1" ending nor a
    // side-file ending.
    EXPECT_EQ(backups[0].size(), std::string("data.db").size() + 14);
    EXPECT_EQ(xqt::testing::ReadFile(dir.File(backups[0])), before);
    std::vector<std::string> exceptions = Exceptions();
    ASSERT_EQ(exceptions.size(), reported + 1);
    // A wrong key and a garbage file look the same to the engine: the first page does not decode
    // to a valid header, which gives SQLITE_NOTADB, code 26.
    EXPECT_EQ(exceptions.back(), "check: file is not a database");
    EXPECT_TRUE(Logged("integrity_check failed code = 26"));
  }
}

// A database another connection holds locked is not damaged: it stays where
// it is, whole, and this open fails.
TEST_F(DatabaseTest, LockedDatabaseIsLeftInPlaceAndTheOpenFails) {
  const std::string path = dir_.File("busy.db");
  MakeDatabase(path, kKey, 2);
  const std::string before = xqt::testing::ReadFile(path);
  {
    base::database::DatabaseKey key(kKey, kTestDeviceId);
    sqlite3* holder = nullptr;
    // The holder uses the derived key directly, so it is a valid second connection to the same
    // file and not a cause of damage by itself.
    ASSERT_EQ(base::database::OpenWithKey(path.c_str(), &holder, key.data(), key.size()),
              SQLITE_OK);
    // With a rollback journal an exclusive transaction shuts out readers too, so even the check
    // made while opening meets SQLITE_BUSY.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (9);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);

    EXPECT_EQ(OpenOrCreateDatabase(path, kKey), nullptr);
    EXPECT_TRUE(Backups(dir_, "busy.db").empty());
    EXPECT_EQ(Exceptions(), std::vector<std::string>{"check: database is locked"});
    // Undoing the insert before closing leaves the file as it was. That is why the bytes still
    // match below and the count is 2, not 3.
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close_v2(holder);
  }
  EXPECT_EQ(xqt::testing::ReadFile(path), before);
  std::shared_ptr<SQLiteDatabase> db = OpenOrCreateDatabase(path, kKey);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(QueryInt(*db, "SELECT COUNT(*) FROM t"), 2);
}

// Damage leads to the file being moved aside, so passing troubles such as a lock, a full disk or a
// lack of memory must not count. Extended codes carry the primary code in their low byte:
// SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11, SQLITE_CORRUPT.
TEST(DatabaseDamageTest, OnlyCorruptOrNotADatabaseCountsAsDamage) {
  const struct {
    int code;
    bool damaged;
  } cases[] = {
      {SQLITE_CORRUPT, true},       {SQLITE_NOTADB, true},      {SQLITE_CORRUPT_VTAB, true},
      {SQLITE_CORRUPT_INDEX, true}, {SQLITE_BUSY, false},       {SQLITE_LOCKED, false},
      {SQLITE_IOERR, false},        {SQLITE_IOERR_READ, false}, {SQLITE_CANTOPEN, false},
      {SQLITE_NOMEM, false},        {SQLITE_FULL, false},       {SQLITE_READONLY, false},
      {SQLITE_PERM, false},         {SQLITE_OK, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::database::IsDamaged(c.code), c.damaged) << sqlite3_errstr(c.code);
}

TEST_F(DatabaseTest, PathInAMissingDirectoryFailsToOpen) {
  // SQLite creates a missing file but not missing directories. The failure is reported as "open",
  // not "check", with code 14, SQLITE_CANTOPEN.
  EXPECT_EQ(OpenOrCreateDatabase(dir_.File("no/such/dir/x.db"), kKey), nullptr);
  EXPECT_EQ(Exceptions(), std::vector<std::string>{"open: unable to open database file"});
  EXPECT_TRUE(Logged("unable to open database file code = 14"));
}

// Neither the caller's key nor the derived one reaches the log, and the
// derived one is the digest of key and device identifier.
TEST_F(DatabaseTest, KeyIsDerivedFromKeyAndDeviceAndNeverLogged) {
  // The caller's key comes first and the device identifier follows with no separator. Changing the
  // order or adding one would make existing databases unreadable.
  const std::string joined = std::string(kKey) + kTestDeviceId;
  const std::string derived =
      util::crypto::Md5(joined.data(), static_cast<unsigned>(joined.size()));
  {
    base::database::DatabaseKey key(kKey, kTestDeviceId);
    ASSERT_EQ(key.size(), 32);
    // The text is built with an explicit length, so the test does not depend on a terminating
    // zero.
    EXPECT_EQ(std::string(key.data(), 32), derived);
  }
  // A database keyed with the derived text by hand opens through the layer.
  const std::string path = dir_.File("k.db");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(base::database::OpenWithKey(path.c_str(), &raw, derived.data(), 32), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t(v); INSERT INTO t VALUES (7);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close_v2(raw);
  }
  std::shared_ptr<SQLiteDatabase> db = OpenOrCreateDatabase(path, kKey);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(QueryInt(*db, "SELECT v FROM t"), 7);
  // Letting go of the database before the scan lets messages logged on closing be covered as well.
  db.reset();
  OpenOrCreateDatabase(dir_.File("other.db"), "another-key");
  // With no messages at all the loop below would pass without checking anything.
  ASSERT_FALSE(log_.Messages().empty());
  for (const std::string& message : log_.Messages()) {
    EXPECT_EQ(message.find(kKey), std::string::npos) << message;
    EXPECT_EQ(message.find("another-key"), std::string::npos) << message;
    EXPECT_EQ(message.find(derived), std::string::npos) << message;
  }
  EXPECT_TRUE(Logged(path));  // the path is logged, the key is not
}

TEST(DatabaseKeyTest, IsWipedAfterUseAndAbsentForAnEmptyKey) {
  base::database::DatabaseKey key(kKey, kTestDeviceId);
  // The pointer has to be fetched before Wipe(), because data() returns null afterwards and the
  // cleared bytes could not be reached through it.
  const char* text = key.data();
  ASSERT_NE(text, nullptr);
  key.Wipe();
  EXPECT_EQ(key.data(), nullptr);
  EXPECT_EQ(key.size(), 0);
  for (int i = 0; i < base::database::DatabaseKey::kLength; ++i)
    EXPECT_EQ(text[i], '\0') << i;  // the member array itself, still alive

  base::database::DatabaseKey none("", kTestDeviceId);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.size(), 0);
  // An empty key asks for a plain database. It has to be distinguishable from a derivation that
  // failed, which also must not lead to a plain file by accident.
  EXPECT_FALSE(none.failed());
}

TEST_F(DatabaseTest, TransactionsCommitRollBackAndReportTheirCodes) {
  std::shared_ptr<SQLiteDatabase> db = OpenOrCreateDatabase(dir_.File("tx.db"), kKey);
  ASSERT_NE(db, nullptr);
  Exec(*db, "CREATE TABLE t(v)");

  EXPECT_EQ(db->BeginTransaction(), SQLITE_OK);
  Exec(*db, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(db->CommitTransaction(), SQLITE_OK);
  EXPECT_EQ(db->BeginTransaction(), SQLITE_OK);
  Exec(*db, "INSERT INTO t VALUES (2)");
  EXPECT_EQ(db->RollbackTransaction(), SQLITE_OK);
  // Row 1 was committed and row 2 rolled back, so one row is left.
  EXPECT_EQ(QueryInt(*db, "SELECT COUNT(*) FROM t"), 1);
  // Nothing to end or commit outside a transaction.
  EXPECT_EQ(db->EndTransaction(), SQLITE_ERROR);
  EXPECT_EQ(db->CommitTransaction(), SQLITE_ERROR);

  {
    // The holder begins a transaction when created and commits it when it goes out of scope, which
    // brings the count to 2.
    auto holder = db->CreateAutoTransactionHolder();
    Exec(*db, "INSERT INTO t VALUES (3)");
    // SQLite does not nest BEGIN. The refused call leaves the holder's transaction open, so row 3
    // is still committed.
    EXPECT_EQ(db->BeginTransaction(), SQLITE_ERROR);  // one is open: the holder's
  }
  EXPECT_EQ(QueryInt(*db, "SELECT COUNT(*) FROM t"), 2);
  {
    auto holder = db->CreateAutoTransactionHolder();
    Exec(*db, "INSERT INTO t VALUES (4)");
    // After this explicit rollback the holder has nothing left to commit, so row 4 stays out and
    // the count remains 2.
    EXPECT_EQ(db->RollbackTransaction(), SQLITE_OK);
  }
  EXPECT_EQ(QueryInt(*db, "SELECT COUNT(*) FROM t"), 2);
  EXPECT_EQ(db->BeginTransaction(), SQLITE_OK);  // the holder left none open
  EXPECT_EQ(db->RollbackTransaction(), SQLITE_OK);
}

TEST_F(DatabaseTest, CompileFromAnotherThreadWorksAndIsReported) {
  std::shared_ptr<SQLiteDatabase> db = OpenOrCreateDatabase(dir_.File("mt.db"), "");
  ASSERT_NE(db, nullptr);
  Exec(*db, "CREATE TABLE t(v)");
  EXPECT_TRUE(Exceptions().empty());
  const std::string sql = "INSERT INTO t VALUES (5)";
  bool executed = false;
  // Joining at once means the two threads do not use the connection at the same time, and makes
  // reading the flag afterwards free of a race.
  std::thread([&] {
    std::unique_ptr<base::database::SQLiteStatement> statement = db->CompileStatement(sql);
    executed = statement && statement->Execute();
  }).join();
  EXPECT_TRUE(executed);
  EXPECT_EQ(QueryInt(*db, "SELECT v FROM t"), 5);
  // Exactly one report: the calls made on the opening thread, before and after, add none.
  EXPECT_EQ(Exceptions(), std::vector<std::string>{"multithreading: " + sql});
  EXPECT_TRUE(Logged("only allowed under the same thread , sql :" + sql));
}

// The last owner of a database may let go while statements and cursors are
// alive; they still work to their end, and once they go every byte the
// connection held is freed.
TEST_F(DatabaseTest, StatementsOutlivingTheDatabaseLeakNothing) {
  const std::string path = dir_.File("live.db");
  MakeDatabase(path, kKey, 3);
  // Measured after a first database has come and gone, so that memory the library allocates once
  // and keeps is part of the baseline.
  const sqlite3_int64 baseline = sqlite3_memory_used();

  std::shared_ptr<SQLiteDatabase> db = OpenOrCreateDatabase(path, kKey);
  ASSERT_NE(db, nullptr);
  std::unique_ptr<base::database::SQLiteStatement> insert =
      db->CompileStatement("INSERT INTO t VALUES (?)");
  // The statement is a temporary that dies at the end of this expression, so the cursor has to
  // keep alive what it reads from.
  std::unique_ptr<base::database::SQLiteCursor> cursor =
      db->CompileStatement("SELECT v FROM t ORDER BY v")->ExecuteQuery();
  ASSERT_NE(insert, nullptr);
  ASSERT_NE(cursor, nullptr);
  ASSERT_TRUE(cursor->MoveToNext());
  // Shows that memory accounting is switched on. If it always gave 0, the final comparison would
  // prove nothing.
  EXPECT_GT(sqlite3_memory_used(), baseline);
  // The last owner lets go while one statement is in the middle of a scan and the other has not
  // run yet.
  db.reset();

  // MakeDatabase stored 0, 1 and 2, so the first row in order is 0.
  EXPECT_EQ(cursor->GetInt64(0), 0);
  cursor.reset();
  insert.reset();
  EXPECT_EQ(sqlite3_memory_used(), baseline);
}

}  // namespace
