// The cursor over one prepared query's rows.
#ifndef XQT_COMMON_DATABASE_SQLITE_CURSOR_IMPL_H_
#define XQT_COMMON_DATABASE_SQLITE_CURSOR_IMPL_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "xqt/database/sqlite_cursor.h"

namespace base::database {

// Owns its statement handle (never null) and finalizes it when destroyed.
// Once past the last row it stays there: MoveToNext keeps giving false.
// One thread, the owner's.
class SQLiteCursorImpl : public SQLiteCursor {
 public:
  explicit SQLiteCursorImpl(sqlite3_stmt* statement);
  SQLiteCursorImpl(const SQLiteCursorImpl&) = delete;
  SQLiteCursorImpl& operator=(const SQLiteCursorImpl&) = delete;
  ~SQLiteCursorImpl() override;

  bool MoveToNext() override;
  int64_t GetInt64(int column) override;
  double GetDouble(int column) override;
  std::string GetBlob(int column) override;
  std::string GetText(int column) override;
  bool GetBool(int column) override;
  // The column of the current row is NULL.
  virtual bool IsNull(int column);

 private:
  sqlite3_stmt* statement_;
  bool finished_ = false;  // the last row has gone by
};

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_SQLITE_CURSOR_IMPL_H_
