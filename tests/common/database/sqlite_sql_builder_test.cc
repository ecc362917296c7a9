/*
 * Pins the exact SQL text that the builder's static calls return, then runs such text on a real
 * database. The first test is a table of built and expected strings, so a change in spacing,
 * quoting or a semicolon shows up as a string difference. The second compares the captured log
 * with the calls just made. The last one creates, fills, alters and drops tables under awkward
 * names, next to a bystander table that has to outlive each round.
 */
#include "xqt/database/sqlite_sql_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/common/database/database_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using B = base::database::SQLiteSqlBuilder;

struct Case {
  std::string built;
  const char* expected;
};

// Table names, and the column name given to ALTER, go through quoting. Column lists, conditions,
// values and defaults are pasted in as raw SQL, which is why a condition that ends in its own
// semicolon comes out with two.
TEST(SqlBuilderTest, BuildsTheExactTexts) {
  // Several oddities belong to the expected text. ALTER has no closing semicolon, two spaces stand
  // before LIMIT, and an empty order column still yields ORDER BY with nothing behind it, whereas
  // a null or empty condition drops the WHERE part.
  const Case cases[] = {
      {B::BuildCreateTableSql("t", "a INTEGER, b TEXT"), "CREATE TABLE t(a INTEGER, b TEXT);"},
      {B::BuildCreateTableSql("t", "a, b", "a, b"), "CREATE TABLE t(a, b, PRIMARY KEY(a, b));"},
      {B::BuildCreateTableSqlIfNotExists("t", "a"), "CREATE TABLE IF NOT EXISTS t(a);"},
      {B::BuildCreateTableSqlIfNotExists("t", "a", "a"),
       "CREATE TABLE IF NOT EXISTS t(a, PRIMARY KEY(a));"},
      {B::BuildDropTableSql("t"), "DROP TABLE IF EXISTS t;"},
      {B::BuildAlterTableSql("t", "ADD", "c", "INTEGER"), "ALTER TABLE t ADD c INTEGER"},
      {B::BuildAlterTableSqlWithDefault("t", "ADD", "c", "INTEGER", "0"),
       "ALTER TABLE t ADD c INTEGER DEFAULT (0)"},
      {B::BuildInsertSql("t", "a, b", "?,?"), "INSERT INTO t (a, b) VALUES (?,?);"},
      {B::BuildInsertOrReplaceSql("t", "a", "?"), "INSERT OR REPLACE INTO t (a) VALUES (?);"},
      {B::BuildReplaceSql("db_config", "name, f1_int", "?,?"),
       "REPLACE INTO db_config (name, f1_int) VALUES (?,?);"},
      {B::BuildReplaceSql("t", "a", "b = 1", "?"), "REPLACE INTO t (a) VALUES (?) WHERE b = 1;"},
      {B::BuildReplaceSql("t", "a", nullptr, "?"), "REPLACE INTO t (a) VALUES (?);"},
      {B::BuildUpdateSql("db_config", "f1_int = ?", "name = ?"),
       "UPDATE db_config SET f1_int = ? WHERE name = ?;"},
      {B::BuildUpdateSql("t", "a = ?", nullptr), "UPDATE t SET a = ?;"},
      {B::BuildUpdateSql("t", "a = ?", ""), "UPDATE t SET a = ?;"},
      {B::BuildDeleteSql("t"), "DELETE FROM t;"},
      {B::BuildClearTableSql("t"), "DELETE FROM t;"},
      {B::BuildDeleteSql("t", "a = ?"), "DELETE FROM t WHERE a = ?;"},
      {B::BuildDeleteSql("t", nullptr), "DELETE FROM t;"},
      {B::BuildCountSql("t", "*"), "SELECT COUNT(*) FROM t;"},
      {B::BuildCountSql("sqlite_master", "type = ? and name = ?;", "*"),
       "SELECT COUNT(*) FROM sqlite_master WHERE type = ? and name = ?;;"},
      {B::BuildCountSql("t", "", "a"), "SELECT COUNT(a) FROM t;"},
      {B::BuildQuerySql("t", "a, b"), "SELECT a, b FROM t;"},
      {B::BuildQuerySql("t", "", "*"), "SELECT * FROM t;"},
      {B::BuildQuerySql("t", nullptr, "*"), "SELECT * FROM t;"},
      {B::BuildQuerySql("db_config", "name = ?", "f1_int"),
       "SELECT f1_int FROM db_config WHERE name = ?;"},
      {B::BuildQuerySql("t", "a = ?", "*", "id"), "SELECT * FROM t WHERE a = ? ORDER BY id;"},
      {B::BuildQuerySql("t", "", "*", ""), "SELECT * FROM t ORDER BY ;"},
      {B::BuildQuerySql("t", "a = ?", "*", "id", true),
       "SELECT * FROM t WHERE a = ? ORDER BY id DESC;"},
      {B::BuildQuerySql("t", "", "*", "id", false), "SELECT * FROM t ORDER BY id;"},
      {B::BuildQuerySql("t", "", "*", "id", false, 10), "SELECT * FROM t ORDER BY id  LIMIT 10;"},
      {B::BuildQuerySql("t", "", "*", "id", true, 10),
       "SELECT * FROM t ORDER BY id DESC  LIMIT 10;"},
      {B::BuildQuerySql("t", "a = ?", "*", "id", true, 10, 20),
       "SELECT * FROM t WHERE a = ? ORDER BY id DESC  LIMIT 10 OFFSET 20;"},
      {B::BuildQuerySql("t", nullptr, "*", "id", false, 18446744073709551615ull, 0),
       "SELECT * FROM t ORDER BY id  LIMIT 18446744073709551615 OFFSET 0;"},
      // Ordinary names, qualified ones included, are written as given.
      {B::BuildQuerySql("main.t_2", "a"), "SELECT a FROM main.t_2;"},
      {B::BuildDropTableSql("_T9"), "DROP TABLE IF EXISTS _T9;"},
      // Anything else is quoted, so a name cannot end the statement early.
      {B::BuildDropTableSql("t; DROP TABLE users"),
       "DROP TABLE IF EXISTS \"t; DROP TABLE users\";"},
      {B::BuildQuerySql("a\"b", "*"), "SELECT * FROM \"a\"\"b\";"},
      {B::BuildDeleteSql("order"), "DELETE FROM \"order\";"},
      {B::BuildInsertSql("my table", "a", "?"), "INSERT INTO \"my table\" (a) VALUES (?);"},
      {B::BuildCountSql("1t", "*"), "SELECT COUNT(*) FROM \"1t\";"},
      {B::BuildQuerySql("a.b.c", "*"), "SELECT * FROM \"a.b.c\";"},
      {B::BuildQuerySql("", "*"), "SELECT * FROM \"\";"},
      {B::BuildAlterTableSql("t", "ADD", "c INTEGER; DROP TABLE t; --", "TEXT"),
       "ALTER TABLE t ADD \"c INTEGER; DROP TABLE t; --\" TEXT"},
      {B::BuildCreateTableSql(nullptr, "a"), "CREATE TABLE \"\"(a);"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows all the texts that differ. The
  // left side is a std::string, so characters are compared and not pointers.
  for (const Case& c : cases)
    EXPECT_EQ(c.built, c.expected);
}

// Five texts are built but three messages are expected: the plain INSERT and the query must leave
// no trace in the log.
TEST(SqlBuilderTest, AlterAndInsertOrReplaceAreLogged) {
  xqt::testing::LogCapture log;
  B::BuildAlterTableSql("t", "ADD", "c", "INTEGER");
  B::BuildAlterTableSqlWithDefault("t", "ADD", "c", "INTEGER", "0");
  B::BuildInsertOrReplaceSql("t", "a", "?");
  B::BuildInsertSql("t", "a", "?");
  B::BuildQuerySql("t", "*");
  // Comparing the whole list checks the order and also the absence of further messages, which a
  // search for single lines would miss.
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"ALTER TABLE t ADD c INTEGER",
                                                      "ALTER TABLE t ADD c INTEGER DEFAULT (0)",
                                                      "INSERT OR REPLACE INTO t (a) VALUES (?);"}));
}

// A quoted name does what it says on a real database: it names a table,
// however odd, and never runs as SQL.
class BuiltSqlTest : public xqt::testing::DatabaseTest {};

TEST_F(BuiltSqlTest, QuotedNamesNameTablesAndNeverRunAsSql) {
  std::shared_ptr<base::database::SQLiteDatabase> db =
      base::database::OpenOrCreateDatabase(dir_.File("q.db"), "");
  ASSERT_NE(db, nullptr);
  // The bystander: two of the odd names below carry a DROP of this table, which would take effect
  // if the quoting let it out.
  xqt::testing::Exec(*db, "CREATE TABLE victim(a)");
  // The names try a statement break, a quote that has to be doubled, a keyword and a space. For
  // example, we"ird must reach SQLite as "we""ird".
  for (const char* name : {"x; DROP TABLE victim; --", "we\"ird", "order", "sp ace"}) {
    SCOPED_TRACE(name);
    xqt::testing::Exec(*db, B::BuildCreateTableSql(name, "a"));
    xqt::testing::Exec(*db, B::BuildInsertSql(name, "a", "1"));
    // A count of 1 shows that create, insert and count all resolved the quoted name to the same
    // table.
    EXPECT_EQ(xqt::testing::QueryInt(*db, B::BuildCountSql(name, "*")), 1);
    // Here the column name carries the DROP, so the quoting of column names is exercised as well.
    xqt::testing::Exec(*db, B::BuildAlterTableSql(name, "ADD", "c; DROP TABLE victim", "INTEGER"));
    xqt::testing::Exec(*db, B::BuildDropTableSql(name));
    EXPECT_TRUE(xqt::testing::TableExists(*db, "victim"));
  }
}

}  // namespace
