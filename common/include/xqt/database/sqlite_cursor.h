// A cursor over the rows of one query.
#ifndef XQT_DATABASE_SQLITE_CURSOR_H_
#define XQT_DATABASE_SQLITE_CURSOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "xqt/export.h"

namespace base::database {

// Walks the rows of a prepared query it owns; the statement is finalized
// when the cursor goes. Column indexes start at 0. The getters read the
// current row as SQLite converts it, without checks: a NULL column reads as
// 0 or the empty text. Used on one thread, the one that owns it; a cursor
// may outlive its database object and still finalizes cleanly.
class XQT_EXPORT SQLiteCursor {
 public:
  SQLiteCursor() = default;
  SQLiteCursor(const SQLiteCursor&) = default;
  SQLiteCursor& operator=(const SQLiteCursor&) = default;
  virtual ~SQLiteCursor();

  // True when a row is now current; done, busy and errors all give false.
  virtual bool MoveToNext() = 0;
  virtual int64_t GetInt64(int column) = 0;
  virtual double GetDouble(int column) = 0;
  // Exactly the column's bytes.
  virtual std::string GetBlob(int column) = 0;
  virtual std::string GetText(int column) = 0;
  // The column read as an integer is not 0.
  virtual bool GetBool(int column) = 0;
};

// A cursor owning `statement_handle` (a sqlite3_stmt*); null for a null
// handle.
XQT_EXPORT std::unique_ptr<SQLiteCursor> CreateSQLiteCursor(void* statement_handle);

}  // namespace base::database

#endif  // XQT_DATABASE_SQLITE_CURSOR_H_
