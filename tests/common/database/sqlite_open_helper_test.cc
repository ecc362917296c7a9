/*
 * Tests how the open helper picks its callbacks from the version stored in db_config and the
 * version asked for. A recording subclass notes each callback and whether it ran inside a
 * transaction. The fixture opens one file again and again with fresh helpers, so each step starts
 * from what the last one stored. Other tests reach the file through OpenOrCreateDatabase, which
 * lets them inspect or alter it without triggering callbacks.
 */
#include "xqt/database/sqlite_open_helper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/common/database/database_fixture.h"
#include "xqt/database/sqlite_database.h"

namespace {

using base::database::SQLiteDatabase;
using base::database::SQLiteOpenHelper;
using xqt::testing::DatabaseTest;
using xqt::testing::Exec;
using xqt::testing::QueryInt;

constexpr char kKey[] = "helper-key";

// Records each callback, with whether a transaction was open at the time.
class RecordingHelper : public SQLiteOpenHelper {
 public:
  std::vector<std::string> calls;
  // While this is empty, OnUpgrade only records the call and adds no columns.
  std::vector<DatabaseUpgradeColumn> to_add;

  void OnCreate(std::shared_ptr<SQLiteDatabase> db) override {
    calls.push_back("create" + InTransaction(*db));
    // The table is made here alone, so a second OnCreate on the same file would fail the test at
    // this statement.
    Exec(*db, "CREATE TABLE items(id INTEGER PRIMARY KEY)");
  }
  void OnOpen(std::shared_ptr<SQLiteDatabase> db) override {
    calls.push_back("open" + InTransaction(*db));
  }
  void OnClose(std::shared_ptr<SQLiteDatabase> db) override {
    // The pointer is empty when the helper has no database to close.
    calls.push_back(db ? "close" : "close(empty)");
  }
  void OnDowngrade(std::shared_ptr<SQLiteDatabase> db, int stored, int wanted) override {
    calls.push_back("downgrade " + std::to_string(stored) + "->" + std::to_string(wanted) +
                    InTransaction(*db));
  }
  void OnUpgrade(std::shared_ptr<SQLiteDatabase> db, int stored, int wanted) override {
    calls.push_back("upgrade " + std::to_string(stored) + "->" + std::to_string(wanted) +
                    InTransaction(*db));
    if (!to_add.empty())
      upgraded = UpgradeColumn(db, stored, wanted, to_add.data(), to_add.size());
  }

  using SQLiteOpenHelper::IsColumnExists;
  using SQLiteOpenHelper::UpgradeColumn;
  bool upgraded = false;

 private:
  // A second BEGIN fails exactly when one is open.
  static std::string InTransaction(SQLiteDatabase& db) {
    // Any error from BEGIN is read as an open transaction.
    if (db.BeginTransaction() != 0)
      return " (in transaction)";
    // The probe's own transaction has to be undone, or the next callback would wrongly be recorded
    // as running inside one.
    db.RollbackTransaction();
    return "";
  }
};
using Column = SQLiteOpenHelper::DatabaseUpgradeColumn;

class OpenHelperTest : public DatabaseTest {
 protected:
  std::string path() const { return dir_.File("helper.db"); }

  // Opens with a fresh helper at `version` and returns its calls; the
  // stored version is read through the helper's database before it goes.
  std::vector<std::string> Open(int version, int* stored = nullptr) {
    // The helper and the database pointer are both local, so the connection is let go on return
    // and the next call opens the file anew.
    RecordingHelper helper;
    EXPECT_TRUE(helper.OpenOrCreate(path(), version, kKey));
    std::shared_ptr<SQLiteDatabase> db = helper.GetDatabase();
    // Read after OpenOrCreate has finished, so this is the version written by the create, upgrade
    // or downgrade, not the one found.
    if (stored)
      *stored = SQLiteOpenHelper::GetVersion(db);
    return helper.calls;
  }
};

TEST_F(OpenHelperTest, CreatesTheConfigTableThenOpensUpgradesAndDowngrades) {
  int stored = 0;
  // Creation happens inside a transaction, while OnOpen runs after it has ended.
  EXPECT_EQ(Open(3, &stored), (std::vector<std::string>{"create (in transaction)", "open"}));
  EXPECT_EQ(stored, 3);
  EXPECT_TRUE(Logged("db_No HasTable"));
  EXPECT_TRUE(Logged("insert version 3"));

  // With equal versions neither an upgrade nor a downgrade runs, only OnOpen.
  EXPECT_EQ(Open(3, &stored), std::vector<std::string>{"open"});
  EXPECT_EQ(stored, 3);
  EXPECT_TRUE(Logged("db_HasTable"));

  EXPECT_EQ(Open(5, &stored), (std::vector<std::string>{"upgrade 3->5 (in transaction)", "open"}));
  EXPECT_EQ(stored, 5);
  // The logged number is the version the file had before, 3, although 5 is stored by then.
  EXPECT_TRUE(Logged("Upgrade succeed, current_version = 3"));
  EXPECT_TRUE(Logged("update version 5"));

  EXPECT_EQ(Open(2, &stored),
            (std::vector<std::string>{"downgrade 5->2 (in transaction)", "open"}));
  EXPECT_EQ(stored, 2);
  EXPECT_TRUE(Logged("Downgrade succeed, current_version = 5"));
  EXPECT_TRUE(Exceptions().empty());
}

// The configuration table is exactly as other readers of these files know
// it, with one version row.
TEST_F(OpenHelperTest, TheConfigTableHasItsExactShape) {
  Open(7);
  // Opened without a helper, so looking at the file cannot change its version row.
  std::shared_ptr<SQLiteDatabase> db = base::database::OpenOrCreateDatabase(path(), kKey);
  ASSERT_NE(db, nullptr);
  std::unique_ptr<base::database::SQLiteCursor> cursor =
      db->CompileStatement("SELECT sql FROM sqlite_master WHERE name = 'db_config'")
          ->ExecuteQuery();
  ASSERT_TRUE(cursor->MoveToNext());
  // SQLite keeps the text of a CREATE TABLE statement as written, so even a change of spacing or
  // letter case in the column list would show here.
  EXPECT_EQ(cursor->GetText(0),
            "CREATE TABLE db_config(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, f1_int "
            "INTEGER, c2_int INTEGER, c3_text TEXT, c4_blob BLOB)");
  cursor = db->CompileStatement("SELECT id, name, f1_int, c2_int, c3_text, c4_blob FROM db_config")
               ->ExecuteQuery();
  ASSERT_TRUE(cursor->MoveToNext());
  EXPECT_EQ(cursor->GetInt64(0), 1);
  EXPECT_EQ(cursor->GetText(1), "db_version");
  // The version lives in f1_int of the row named "db_version".
  EXPECT_EQ(cursor->GetInt64(2), 7);
  EXPECT_FALSE(cursor->MoveToNext());
  EXPECT_TRUE(SQLiteOpenHelper::HasTable(db, "items"));
  EXPECT_FALSE(SQLiteOpenHelper::HasTable(db, "nothing"));
}

TEST_F(OpenHelperTest, AConfigTableWithoutAVersionRowIsUpgradedFromMinusOne) {
  Open(1);
  {
    std::shared_ptr<SQLiteDatabase> db = base::database::OpenOrCreateDatabase(path(), kKey);
    // The table stays but its row goes, a state different from a new file, which has no table.
    Exec(*db, "DELETE FROM db_config");
    EXPECT_EQ(SQLiteOpenHelper::GetVersion(db), -1);
  }
  int stored = 0;
  // The existing table rules out OnCreate, and -1 is below the wanted 1, so the helper upgrades.
  EXPECT_EQ(Open(1, &stored), (std::vector<std::string>{"upgrade -1->1 (in transaction)", "open"}));
  EXPECT_EQ(stored, 1);
  EXPECT_TRUE(Logged("insert version 1"));
}

TEST_F(OpenHelperTest, UpgradeAddsOnlyTheMissingColumnsWithTheirDefaults) {
  Open(1);
  RecordingHelper helper;
  // Each entry gives the table, type, column name and default in that order after the leading
  // number. An empty default adds no DEFAULT clause.
  helper.to_add = {
      {0, "items", "INTEGER", "id", ""},              // there already
      {0, "items", "TEXT", "title", ""},              // added
      {0, "items", "INTEGER NOT NULL", "rank", "7"},  // added, with its default
  };
  {
    std::shared_ptr<SQLiteDatabase> db = base::database::OpenOrCreateDatabase(path(), kKey);
    // An existing row is needed to see the default filled in. SQLite refuses to add a NOT NULL
    // column to a table with rows unless it has a non-null default.
    Exec(*db, "INSERT INTO items(id) VALUES (1)");
  }
  ASSERT_TRUE(helper.OpenOrCreate(path(), 2, kKey));
  EXPECT_TRUE(helper.upgraded);
  std::shared_ptr<SQLiteDatabase> db = helper.GetDatabase();
  EXPECT_EQ(helper.GetDatabase(), nullptr);  // handed over once
  EXPECT_EQ(QueryInt(*db, "SELECT rank FROM items WHERE id = 1"), 7);
  // The columns are id, title and rank. The entry for id was skipped because that column exists.
  EXPECT_EQ(QueryInt(*db, "SELECT COUNT(*) FROM pragma_table_info('items')"), 3);
  EXPECT_TRUE(Logged("ALTER TABLE items ADD title TEXT"));
  EXPECT_TRUE(Logged("ALTER TABLE items ADD rank INTEGER NOT NULL DEFAULT (7)"));
  EXPECT_FALSE(Logged("ADD id"));
  EXPECT_TRUE(RecordingHelper::IsColumnExists(db, "items", "title"));
  EXPECT_FALSE(RecordingHelper::IsColumnExists(db, "items", "nothing"));

  const Column one[] = {{0, "items", "TEXT", "later", ""}};
  // The stored and wanted versions are equal, so there is nothing to upgrade and the result is
  // false. The next call has rising versions but no list, and fails as well.
  EXPECT_FALSE(RecordingHelper::UpgradeColumn(db, 2, 2, one, 1));
  EXPECT_FALSE(RecordingHelper::UpgradeColumn(db, 1, 2, nullptr, 1));
  EXPECT_FALSE(RecordingHelper::IsColumnExists(db, "items", "later"));
}

// Table names reach pragma_table_info as a quoted literal: one that holds a
// quote neither breaks the statement nor runs anything.
TEST_F(OpenHelperTest, ColumnCheckQuotesTheTableName) {
  Open(1);
  std::shared_ptr<SQLiteDatabase> db = base::database::OpenOrCreateDatabase(path(), kKey);
  // Inside a double-quoted identifier the single quote is an ordinary character, so the table's
  // name is it's.
  Exec(*db, "CREATE TABLE \"it's\"(a)");
  EXPECT_TRUE(RecordingHelper::IsColumnExists(db, "it's", "a"));
  // With its quote doubled, the whole text is one literal that names no table, so no column is
  // found. Pasted in as it stands, it would end the literal and run the UNION.
  EXPECT_FALSE(RecordingHelper::IsColumnExists(db, "items') UNION SELECT 1 --", "x"));
  EXPECT_TRUE(Exceptions().empty());
  // A column name with a space works only if it is quoted as an identifier in the ALTER TABLE
  // statement.
  const Column odd[] = {{0, "it's", "INTEGER", "b c", "1"}};
  EXPECT_TRUE(RecordingHelper::UpgradeColumn(db, 1, 2, odd, 1));
  EXPECT_TRUE(RecordingHelper::IsColumnExists(db, "it's", "b c"));
}

TEST_F(OpenHelperTest, CloseHandsTheDatabaseToOnCloseAndAFailedOpenCallsNothing) {
  RecordingHelper helper;
  ASSERT_TRUE(helper.OpenOrCreate(path(), 1, kKey));
  helper.Close();
  // The first Close() gave the database away, so the second still calls OnClose but with an empty
  // pointer.
  helper.Close();
  EXPECT_EQ(helper.calls,
            (std::vector<std::string>{"create (in transaction)", "open", "close", "close(empty)"}));

  RecordingHelper failing;
  EXPECT_FALSE(failing.OpenOrCreate(dir_.File("no/dir/x.db"), 1, kKey));
  // A failed open must reach neither OnCreate nor OnOpen, since there is no database to pass to
  // them.
  EXPECT_TRUE(failing.calls.empty());
  EXPECT_EQ(failing.GetDatabase(), nullptr);
}

}  // namespace
