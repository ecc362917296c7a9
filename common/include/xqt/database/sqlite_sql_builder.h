// The text of common SQLite statements, assembled from caller's pieces.
#ifndef XQT_DATABASE_SQLITE_SQL_BUILDER_H_
#define XQT_DATABASE_SQLITE_SQL_BUILDER_H_

#include <cstdint>
#include <string>

#include "xqt/export.h"

namespace base::database {

// Static builders that only concatenate text; they never touch a database
// and may be called from any thread.
//
// A table name, and the column name of the ALTER TABLE forms, is an
// identifier: an ordinary one (letters, digits and "_", not starting with a
// digit and not an SQL keyword, optionally qualified as schema.table) is
// written as given, anything else is quoted ("..." with inner quotes
// doubled), so a name can never change what the statement does. Every other
// piece (column lists and definitions, conditions, assignments, value lists,
// ordering terms, the counted expression) is an SQL fragment written
// verbatim: values from outside belong in bound parameters, not here.
//
// A `where` that is null or empty drops the WHERE clause; any other null
// piece is taken as the empty text.
class XQT_EXPORT SQLiteSqlBuilder {
 public:
  SQLiteSqlBuilder() = default;
  SQLiteSqlBuilder(const SQLiteSqlBuilder&) = default;
  SQLiteSqlBuilder& operator=(const SQLiteSqlBuilder&) = default;
  virtual ~SQLiteSqlBuilder();

  // CREATE TABLE t(columns); / ... , PRIMARY KEY(key));
  static std::string BuildCreateTableSql(const char* table, const char* columns);
  static std::string BuildCreateTableSql(const char* table,
                                         const char* columns,
                                         const char* primary_key);
  static std::string BuildCreateTableSqlIfNotExists(const char* table, const char* columns);
  static std::string BuildCreateTableSqlIfNotExists(const char* table,
                                                    const char* columns,
                                                    const char* primary_key);
  // DROP TABLE IF EXISTS t;
  static std::string BuildDropTableSql(const char* table);
  // ALTER TABLE t action column definition[ DEFAULT (value)], without ";".
  // Logged at level 6.
  static std::string BuildAlterTableSql(const char* table,
                                        const char* action,
                                        const char* column,
                                        const char* definition);
  static std::string BuildAlterTableSqlWithDefault(const char* table,
                                                   const char* action,
                                                   const char* column,
                                                   const char* definition,
                                                   const char* default_value);
  // INSERT INTO t (columns) VALUES (values);
  static std::string BuildInsertSql(const char* table, const char* columns, const char* values);
  // INSERT OR REPLACE INTO ...; logged at level 6.
  static std::string BuildInsertOrReplaceSql(const char* table,
                                             const char* columns,
                                             const char* values);
  static std::string BuildReplaceSql(const char* table, const char* columns, const char* values);
  // With a where this gives a REPLACE ... WHERE that SQLite refuses to
  // compile; kept for callers that build it all the same.
  static std::string BuildReplaceSql(const char* table,
                                     const char* columns,
                                     const char* where,
                                     const char* values);
  static std::string BuildUpdateSql(const char* table, const char* assignments, const char* where);
  static std::string BuildDeleteSql(const char* table);
  static std::string BuildDeleteSql(const char* table, const char* where);
  static std::string BuildClearTableSql(const char* table);
  // SELECT COUNT(column) FROM t[ WHERE where];
  static std::string BuildCountSql(const char* table, const char* column);
  static std::string BuildCountSql(const char* table, const char* where, const char* column);
  // SELECT columns FROM t[ WHERE where][ ORDER BY order[ DESC]][  LIMIT n[ OFFSET m]];
  static std::string BuildQuerySql(const char* table, const char* columns);
  static std::string BuildQuerySql(const char* table, const char* where, const char* columns);
  static std::string BuildQuerySql(const char* table,
                                   const char* where,
                                   const char* columns,
                                   const char* order);
  static std::string BuildQuerySql(const char* table,
                                   const char* where,
                                   const char* columns,
                                   const char* order,
                                   bool desc);
  static std::string BuildQuerySql(const char* table,
                                   const char* where,
                                   const char* columns,
                                   const char* order,
                                   bool desc,
                                   uint64_t limit);
  static std::string BuildQuerySql(const char* table,
                                   const char* where,
                                   const char* columns,
                                   const char* order,
                                   bool desc,
                                   uint64_t limit,
                                   uint64_t offset);
};

}  // namespace base::database

#endif  // XQT_DATABASE_SQLITE_SQL_BUILDER_H_
