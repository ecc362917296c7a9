/*
 * Exercises compiled statements and cursors against a real SQLite database that the fixture opens
 * afresh with one table. Values go in through one-based binds and come back through zero-based
 * cursor columns. A statement must be reset before it is bound or executed again, and running it
 * as a query hands it over to the cursor, after which its own calls fail. Failures are checked by
 * return value, by log line and, for step and prepare errors, by the recorded exceptions. The last
 * tests lower SQLite's run-time limits to reach the length bounds with small inputs.
 */
#include "xqt/database/sqlite_statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "common/database/sqlite_cursor_impl.h"
#include "common/database/sqlite_database_impl.h"
#include "tests/common/database/database_fixture.h"
#include "xqt/database/sqlite_cursor.h"
#include "xqt/database/sqlite_database.h"

namespace {

using base::database::SQLiteCursor;
using base::database::SQLiteDatabase;
using base::database::SQLiteStatement;
using xqt::testing::DatabaseTest;
using xqt::testing::Exec;
using xqt::testing::QueryInt;

class StatementTest : public DatabaseTest {
 protected:
  // The base class goes first because dir_, used for the database path, comes from it. A failed
  // ASSERT here makes googletest skip the test body, so the tests can use db_ without a check of
  // their own. Column n has no declared type and serves for NULL.
  void SetUp() override {
    DatabaseTest::SetUp();
    db_ = base::database::OpenOrCreateDatabase(dir_.File("s.db"), "k");
    ASSERT_NE(db_, nullptr);
    Exec(*db_, "CREATE TABLE t(i INTEGER, d REAL, s TEXT, b BLOB, f INTEGER, n)");
  }
  // The handle is released first, since its file lies in the directory that belongs to the base
  // class.
  void TearDown() override {
    db_.reset();
    DatabaseTest::TearDown();
  }
  std::shared_ptr<SQLiteDatabase> db_;
};

TEST_F(StatementTest, EveryBindAndColumnTypeRoundTrips) {
  // The explicit length is needed because a constructor taking just the pointer would stop at the
  // inner zero. The six bytes are a, zero, b and the three of the euro sign.
  const std::string text("a\0b\xe2\x82\xac", 6);  // inner zero byte, UTF-8
  const std::string blob("\x00\xff\x01\x00", 4);
  // The rows cover both ends of int64, a huge and the smallest positive double, empty values, and
  // lengths of 100000 and 70000 bytes.
  const struct {
    int64_t i;
    double d;
    std::string s;
    std::string b;
    bool f;
  } rows[] = {
      {std::numeric_limits<int64_t>::min(), -0.5, text, blob, true},
      {std::numeric_limits<int64_t>::max(), 1e300, "", "", false},
      {0, std::numeric_limits<double>::denorm_min(), std::string(100000, 'x'),
       std::string(70000, '\0'), true},
  };
  std::unique_ptr<SQLiteStatement> insert =
      db_->CompileStatement("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)");
  ASSERT_NE(insert, nullptr);
  for (const auto& row : rows) {
    ASSERT_TRUE(insert->BindInt(1, row.i));
    ASSERT_TRUE(insert->BindDouble(2, row.d));
    ASSERT_TRUE(insert->BindText(3, row.s));
    ASSERT_TRUE(insert->BindBlob(4, row.b));
    ASSERT_TRUE(insert->BindBool(5, row.f));
    ASSERT_TRUE(insert->BindNull(6));
    ASSERT_TRUE(insert->Execute());
    // SQLite refuses new binds on a statement that has been stepped and not reset, so without this
    // the second row would fail at BindInt.
    ASSERT_TRUE(insert->Reset());
  }
  // The statement is a temporary that dies at the end of this expression, so the cursor must keep
  // alive what it reads from. Ordering by rowid returns the rows in insertion order, which lets
  // the loop below walk the same array.
  std::unique_ptr<SQLiteCursor> cursor =
      db_->CompileStatement("SELECT i, d, s, b, f, n, typeof(b), typeof(s) FROM t ORDER BY rowid")
          ->ExecuteQuery();
  ASSERT_NE(cursor, nullptr);
  // The cast reaches IsNull on the implementation class.
  auto* impl = dynamic_cast<base::database::SQLiteCursorImpl*>(cursor.get());
  ASSERT_NE(impl, nullptr);
  for (const auto& row : rows) {
    ASSERT_TRUE(cursor->MoveToNext());
    EXPECT_EQ(cursor->GetInt64(0), row.i);
    // Exact equality is right for doubles here, because the value is stored and read back in
    // binary without any arithmetic.
    EXPECT_EQ(cursor->GetDouble(1), row.d);
    EXPECT_EQ(cursor->GetText(2), row.s);
    EXPECT_EQ(cursor->GetBlob(3), row.b);
    EXPECT_EQ(cursor->GetBool(4), row.f);
    EXPECT_TRUE(impl->IsNull(5));
    // A NULL reads as an empty text, an empty blob or 0, so the getters alone cannot tell it from
    // a stored empty value.
    EXPECT_EQ(cursor->GetText(5), "");
    EXPECT_EQ(cursor->GetBlob(5), "");
    EXPECT_EQ(cursor->GetInt64(5), 0);
    EXPECT_FALSE(impl->IsNull(0));
    // In the second row this proves that an empty blob was stored as a blob and not as NULL, and
    // the next line does the same for text.
    EXPECT_EQ(cursor->GetText(6), "blob");
    EXPECT_EQ(cursor->GetText(7), "text");
  }
  EXPECT_FALSE(cursor->MoveToNext());
  EXPECT_FALSE(cursor->MoveToNext());  // past the end it stays, never starts over
  EXPECT_TRUE(Exceptions().empty());
}

// The parameter is bound once and the row count ends at 2, so the second run must have used the
// kept value 42.
TEST_F(StatementTest, ResetKeepsBindingsAndExecuteNeedsIt) {
  std::unique_ptr<SQLiteStatement> insert = db_->CompileStatement("INSERT INTO t(i) VALUES (?)");
  ASSERT_TRUE(insert->BindInt(1, 42));
  EXPECT_TRUE(insert->Execute());
  EXPECT_TRUE(insert->Reset());
  EXPECT_TRUE(insert->Execute());  // the same binding again
  EXPECT_EQ(QueryInt(*db_, "SELECT COUNT(*) FROM t WHERE i = 42"), 2);
}

TEST_F(StatementTest, ExecuteOfARowReturningQueryFailsAndIsReported) {
  // The row matters: on an empty table the first step would finish at once and Execute would have
  // nothing to object to.
  Exec(*db_, "INSERT INTO t(i) VALUES (1)");
  std::unique_ptr<SQLiteStatement> select = db_->CompileStatement("SELECT i FROM t");
  EXPECT_FALSE(select->Execute());
  EXPECT_EQ(Exceptions(), std::vector<std::string>{"step: another row available"});
  EXPECT_TRUE(Logged("Execute error:another row available"));
}

TEST_F(StatementTest, ASpentOrMisboundStatementFailsWithItsOwnLine) {
  std::unique_ptr<SQLiteStatement> select = db_->CompileStatement("SELECT i FROM t WHERE i = ?");
  // The statement has a single parameter, so index 2 is out of range and parameter 1 stays
  // unbound.
  EXPECT_FALSE(select->BindInt(2, 1));
  EXPECT_TRUE(Logged("BindInt error:column index out of range"));
  // The unbound parameter counts as NULL, and a comparison with NULL is not true for any row, so
  // the cursor is valid but empty. From here on the statement is spent.
  std::unique_ptr<SQLiteCursor> cursor = select->ExecuteQuery();
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(cursor->MoveToNext());

  const std::string misuse = "bad parameter or other API misuse";
  EXPECT_FALSE(select->BindInt(1, 1));
  EXPECT_FALSE(select->BindDouble(1, 1));
  EXPECT_FALSE(select->BindText(1, "x"));
  EXPECT_FALSE(select->BindBlob(1, "x"));
  EXPECT_FALSE(select->BindBool(1, true));
  EXPECT_FALSE(select->BindNull(1));
  // Each bind method logs under its own name, BindBool included, even if it stores an integer.
  for (const char* prefix : {"BindInt error:", "BindDouble error:", "BindText error:",
                             "BindBlob error:", "BindBool error:", "BindNull error:"}) {
    EXPECT_TRUE(Logged(prefix + misuse)) << prefix;
  }
  EXPECT_FALSE(select->Execute());
  EXPECT_TRUE(Logged("Execute error:" + misuse));
  EXPECT_EQ(select->ExecuteQuery(), nullptr);  // nothing left to hand over
}

TEST_F(StatementTest, SqlThatDoesNotCompileGivesNullAndIsReported) {
  EXPECT_EQ(db_->CompileStatement("SELEKT 1"), nullptr);
  EXPECT_EQ(Exceptions(), std::vector<std::string>{"prepare: near \"SELEKT\": syntax error"});
  EXPECT_TRUE(Logged("create statement err[ near \"SELEKT\": syntax error]."));
  // Text that holds nothing but a comment is no syntax error in SQLite, yet it yields no statement
  // to run, so the result is null too.
  EXPECT_EQ(db_->CompileStatement("  -- nothing"), nullptr);
  EXPECT_EQ(base::database::CreateSQLiteStatement(nullptr, "SELECT 1"), nullptr);
  EXPECT_EQ(base::database::CreateSQLiteCursor(nullptr), nullptr);
}

// The engine's length bound on one value holds for binds: a value at the
// bound is taken, one byte more is refused with a clear error, and the rows
// stored before are untouched.
TEST_F(StatementTest, ValuesBeyondTheLengthBoundAreRefused) {
  // Stored before the limit is lowered, so the counts at the end have a row to find.
  Exec(*db_, "INSERT INTO t(s) VALUES ('kept')");
  auto* impl = dynamic_cast<base::database::SQLiteDatabaseImpl*>(db_.get());
  ASSERT_NE(impl, nullptr);
  constexpr int kBound = 4096;
  // The limit belongs to this one connection and can be lowered at run time, which keeps the test
  // values at 4096 and 4097 bytes.
  sqlite3_limit(impl->connection(), SQLITE_LIMIT_LENGTH, kBound);
  std::unique_ptr<SQLiteStatement> insert =
      db_->CompileStatement("INSERT INTO t(s, b) VALUES (?, ?)");
  ASSERT_NE(insert, nullptr);
  EXPECT_TRUE(insert->BindText(1, std::string(kBound, 's')));
  EXPECT_TRUE(insert->BindBlob(2, std::string(kBound, 'b')));
  EXPECT_FALSE(insert->BindText(1, std::string(kBound + 1, 's')));
  EXPECT_TRUE(Logged("BindText error:string or blob too big"));
  EXPECT_FALSE(insert->BindBlob(2, std::string(kBound + 1, 'b')));
  EXPECT_TRUE(Logged("BindBlob error:string or blob too big"));
  EXPECT_EQ(QueryInt(*db_, "SELECT COUNT(*) FROM t WHERE s = 'kept'"), 1);
  // The insert is bound but not executed, so the count stays at 1.
  EXPECT_EQ(QueryInt(*db_, "SELECT COUNT(*) FROM t"), 1);
}

// The same for the statement text: at the bound it compiles, one byte more
// is refused as a whole and reported.
TEST_F(StatementTest, SqlBeyondTheLengthBoundIsRefused) {
  auto* impl = dynamic_cast<base::database::SQLiteDatabaseImpl*>(db_.get());
  ASSERT_NE(impl, nullptr);
  constexpr int kBound = 1000;
  sqlite3_limit(impl->connection(), SQLITE_LIMIT_SQL_LENGTH, kBound);
  const std::string head = "SELECT 1";
  // Trailing spaces add length without changing the statement: 8 characters plus 992 spaces make
  // exactly 1000.
  const std::string at_bound = head + std::string(kBound - head.size(), ' ');
  EXPECT_NE(db_->CompileStatement(at_bound), nullptr);
  EXPECT_EQ(db_->CompileStatement(at_bound + " "), nullptr);
  // The list holds one entry, so the text at the bound was accepted without a report.
  EXPECT_EQ(Exceptions(), std::vector<std::string>{"prepare: statement too long"});
}

}  // namespace
