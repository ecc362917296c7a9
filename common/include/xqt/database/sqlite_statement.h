// A prepared SQL statement: binds, execution, and its rows through a cursor.
#ifndef XQT_DATABASE_SQLITE_STATEMENT_H_
#define XQT_DATABASE_SQLITE_STATEMENT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "xqt/database/sqlite_cursor.h"
#include "xqt/export.h"

namespace base::database {

// Owns one prepared statement and finalizes it when destroyed. Parameter
// indexes start at 1; text and blob values are copied at bind time. Every
// failure returns false and is logged (a failed Execute is also reported to
// analytics as "sqlite_exception" with action "step"). Used on one thread,
// the one that owns it.
class XQT_EXPORT SQLiteStatement {
 public:
  SQLiteStatement() = default;
  SQLiteStatement(const SQLiteStatement&) = default;
  SQLiteStatement& operator=(const SQLiteStatement&) = default;
  virtual ~SQLiteStatement();

  virtual bool BindInt(int index, int64_t value) = 0;
  virtual bool BindDouble(int index, double value) = 0;
  virtual bool BindText(int index, const std::string& value) = 0;
  virtual bool BindBlob(int index, const std::string& value) = 0;
  virtual bool BindBool(int index, bool value) = 0;
  virtual bool BindNull(int index) = 0;
  // One step; true only when the statement has run to its end (a SELECT
  // that yields a row is a failure here). Does not reset.
  virtual bool Execute() = 0;
  // Makes the statement ready to run again; bindings stay.
  virtual bool Reset() = 0;
  // Hands the statement over to a cursor over its rows; this statement is
  // spent afterwards and its later calls fail.
  virtual std::unique_ptr<SQLiteCursor> ExecuteQuery() = 0;
};

// Compiles `sql` on `connection` (a sqlite3*); null when it does not compile
// (logged, and reported as action "prepare") or when connection is null.
XQT_EXPORT std::unique_ptr<SQLiteStatement> CreateSQLiteStatement(void* connection,
                                                                  const std::string& sql);

}  // namespace base::database

#endif  // XQT_DATABASE_SQLITE_STATEMENT_H_
