/*
 * Builds SQL text from C-string pieces. Table names, and the column in the ALTER builders, pass
 * through Name and are quoted when needed; the other pieces go in as they stand, so column lists,
 * conditions and orderings must already be valid SQL, with ? where a value is to be bound. A null
 * or empty condition leaves out WHERE. The position of an argument shifts between overloads: the
 * second string of BuildQuerySql is the column list when there are two, but the condition when
 * there are more.
 */
#include "xqt/database/sqlite_sql_builder.h"

#include <sstream>

#include "common/database/sql_text.h"
#include "common/database/sqlite_identifier.h"
#include "xqt/log/logging.h"

namespace base::database {
namespace {

// Streaming a null const char* is undefined, so pieces that may be null go through here.
const char* Text(const char* piece) {
  return piece ? piece : "";
}

// A null name becomes the empty quoted identifier "", not a gap in the statement.
std::string Name(const char* name) {
  return QuoteIdentifier(Text(name));
}

bool HasWhere(const char* where) {
  return where && where[0] != '\0';
}

// SELECT columns FROM table[ WHERE where], without the end.
std::ostringstream& SelectFrom(std::ostringstream& out,
                               const char* table,
                               const char* where,
                               const char* columns) {
  out << "SELECT " << Text(columns) << " FROM " << Name(table);
  if (HasWhere(where))
    out << " WHERE " << where;
  return out;
}

std::string CreateTable(const char* head,
                        const char* table,
                        const char* columns,
                        const char* primary_key) {
  std::ostringstream out;
  out << head << Name(table) << "(" << Text(columns);
  // Null means no key clause at all, whereas an empty string gives PRIMARY KEY(), which does not
  // compile. The public overloads that take a key turn null into empty, so they need a real column
  // list.
  if (primary_key)
    out << ", PRIMARY KEY(" << primary_key << ")";
  out << ");";
  return out.str();
}

std::string Logged(std::string sql) {
  XQT_LOG(6) << sql;
  return sql;
}

}  // namespace

std::string CountSqlFrom(const std::string& from, const char* where, const char* column) {
  std::ostringstream out;
  // COUNT(*) counts rows, while COUNT(name) leaves out rows where that column is NULL.
  out << "SELECT COUNT(" << Text(column) << ") FROM " << from;
  if (HasWhere(where))
    out << " WHERE " << where;
  out << ";";
  return out.str();
}

SQLiteSqlBuilder::~SQLiteSqlBuilder() = default;

std::string SQLiteSqlBuilder::BuildCreateTableSql(const char* table, const char* columns) {
  return CreateTable("CREATE TABLE ", table, columns, nullptr);
}

// Suits a composite key: table points, columns "x INTEGER, y INTEGER" and key "x, y" give CREATE
// TABLE points(x INTEGER, y INTEGER, PRIMARY KEY(x, y));
std::string SQLiteSqlBuilder::BuildCreateTableSql(const char* table,
                                                  const char* columns,
                                                  const char* primary_key) {
  return CreateTable("CREATE TABLE ", table, columns, Text(primary_key));
}

// An existing table is left as it is, even when its columns differ from those given here.
std::string SQLiteSqlBuilder::BuildCreateTableSqlIfNotExists(const char* table,
                                                             const char* columns) {
  return CreateTable("CREATE TABLE IF NOT EXISTS ", table, columns, nullptr);
}

std::string SQLiteSqlBuilder::BuildCreateTableSqlIfNotExists(const char* table,
                                                             const char* columns,
                                                             const char* primary_key) {
  return CreateTable("CREATE TABLE IF NOT EXISTS ", table, columns, Text(primary_key));
}

std::string SQLiteSqlBuilder::BuildDropTableSql(const char* table) {
  return "DROP TABLE IF EXISTS " + Name(table) + ";";
}

// The action goes in as written and the column follows as a name: notes, ADD, size and INTEGER
// give ALTER TABLE notes ADD size INTEGER.
std::string SQLiteSqlBuilder::BuildAlterTableSql(const char* table,
                                                 const char* action,
                                                 const char* column,
                                                 const char* definition) {
  std::ostringstream out;
  out << "ALTER TABLE " << Name(table) << " " << Text(action) << " " << Name(column) << " "
      << Text(definition);
  return Logged(out.str());
}

// The default goes in as SQL, so text needs its own single quotes: 'none' gives DEFAULT ('none'),
// while a bare none would be read as a name. An empty default does not compile; use
// BuildAlterTableSql for that.
std::string SQLiteSqlBuilder::BuildAlterTableSqlWithDefault(const char* table,
                                                            const char* action,
                                                            const char* column,
                                                            const char* definition,
                                                            const char* default_value) {
  std::ostringstream out;
  out << "ALTER TABLE " << Name(table) << " " << Text(action) << " " << Name(column) << " "
      << Text(definition) << " DEFAULT (" << Text(default_value) << ")";
  return Logged(out.str());
}

std::string SQLiteSqlBuilder::BuildInsertSql(const char* table,
                                             const char* columns,
                                             const char* values) {
  std::ostringstream out;
  out << "INSERT INTO " << Name(table) << " (" << Text(columns) << ") VALUES (" << Text(values)
      << ");";
  return out.str();
}

// On a uniqueness conflict the old row is deleted and a new one inserted, so columns not listed
// fall back to their defaults instead of keeping their values.
std::string SQLiteSqlBuilder::BuildInsertOrReplaceSql(const char* table,
                                                      const char* columns,
                                                      const char* values) {
  std::ostringstream out;
  out << "INSERT OR REPLACE INTO " << Name(table) << " (" << Text(columns) << ") VALUES ("
      << Text(values) << ");";
  return Logged(out.str());
}

std::string SQLiteSqlBuilder::BuildReplaceSql(const char* table,
                                              const char* columns,
                                              const char* values) {
  // The null stands for the absent condition; REPLACE is SQLite's short form of INSERT OR REPLACE.
  return BuildReplaceSql(table, columns, nullptr, values);
}

std::string SQLiteSqlBuilder::BuildReplaceSql(const char* table,
                                              const char* columns,
                                              const char* where,
                                              const char* values) {
  std::ostringstream out;
  out << "REPLACE INTO " << Name(table) << " (" << Text(columns) << ") VALUES (" << Text(values)
      << ")";
  if (HasWhere(where))
    out << " WHERE " << where;
  out << ";";
  return out.str();
}

std::string SQLiteSqlBuilder::BuildUpdateSql(const char* table,
                                             const char* assignments,
                                             const char* where) {
  std::ostringstream out;
  out << "UPDATE " << Name(table) << " SET " << Text(assignments);
  // Without a condition the update reaches every row of the table.
  if (HasWhere(where))
    out << " WHERE " << where;
  out << ";";
  return out.str();
}

std::string SQLiteSqlBuilder::BuildDeleteSql(const char* table) {
  return BuildDeleteSql(table, nullptr);
}

// A null or empty condition deletes every row, so a caller that assembles the condition must make
// sure it has not come out blank.
std::string SQLiteSqlBuilder::BuildDeleteSql(const char* table, const char* where) {
  std::ostringstream out;
  out << "DELETE FROM " << Name(table);
  if (HasWhere(where))
    out << " WHERE " << where;
  out << ";";
  return out.str();
}

std::string SQLiteSqlBuilder::BuildClearTableSql(const char* table) {
  return BuildDeleteSql(table);
}

std::string SQLiteSqlBuilder::BuildCountSql(const char* table, const char* column) {
  return BuildCountSql(table, nullptr, column);
}

std::string SQLiteSqlBuilder::BuildCountSql(const char* table,
                                            const char* where,
                                            const char* column) {
  return CountSqlFrom(Name(table), where, column);
}

std::string SQLiteSqlBuilder::BuildQuerySql(const char* table, const char* columns) {
  return BuildQuerySql(table, nullptr, columns);
}

// For example, notes, "size > ?" and "name" give SELECT name FROM notes WHERE size > ?;
std::string SQLiteSqlBuilder::BuildQuerySql(const char* table,
                                            const char* where,
                                            const char* columns) {
  std::ostringstream out;
  SelectFrom(out, table, where, columns) << ";";
  return out.str();
}

// The ordering is not optional: ORDER BY is written even for null or empty text, and the statement
// then does not compile. Use the three-argument overload for unordered rows.
std::string SQLiteSqlBuilder::BuildQuerySql(const char* table,
                                            const char* where,
                                            const char* columns,
                                            const char* order) {
  std::ostringstream out;
  SelectFrom(out, table, where, columns) << " ORDER BY " << Text(order) << ";";
  return out.str();
}

// DESC lands after the whole ordering text and so governs only its last term: "size, name" sorts
// size ascending and name descending.
std::string SQLiteSqlBuilder::BuildQuerySql(const char* table,
                                            const char* where,
                                            const char* columns,
                                            const char* order,
                                            bool desc) {
  std::ostringstream out;
  SelectFrom(out, table, where, columns) << " ORDER BY " << Text(order) << (desc ? " DESC;" : ";");
  return out.str();
}

// A limit of 0 returns no rows, not all of them.
std::string SQLiteSqlBuilder::BuildQuerySql(const char* table,
                                            const char* where,
                                            const char* columns,
                                            const char* order,
                                            bool desc,
                                            uint64_t limit) {
  std::ostringstream out;
  SelectFrom(out, table, where, columns)
      << " ORDER BY " << Text(order) << (desc ? " DESC " : " ") << " LIMIT " << limit << ";";
  return out.str();
}

// For paging: limit 20 with offset 40 skips 40 rows and returns rows 41 to 60. Unless the ordering
// is unique per row, pages may repeat or miss rows.
std::string SQLiteSqlBuilder::BuildQuerySql(const char* table,
                                            const char* where,
                                            const char* columns,
                                            const char* order,
                                            bool desc,
                                            uint64_t limit,
                                            uint64_t offset) {
  std::ostringstream out;
  SelectFrom(out, table, where, columns) << " ORDER BY " << Text(order) << (desc ? " DESC " : " ")
                                         << " LIMIT " << limit << " OFFSET " << offset << ";";
  return out.str();
}

}  // namespace base::database
