// A prepared statement.
#ifndef XQT_COMMON_DATABASE_SQLITE_STATEMENT_IMPL_H_
#define XQT_COMMON_DATABASE_SQLITE_STATEMENT_IMPL_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "xqt/database/sqlite_statement.h"

namespace base::database {

// Owns its statement handle until ExecuteQuery hands it to a cursor (null
// afterwards: every later call fails as the engine's misuse and is logged).
// One thread, the owner's.
class SQLiteStatementImpl : public SQLiteStatement {
 public:
  explicit SQLiteStatementImpl(sqlite3_stmt* statement);
  SQLiteStatementImpl(const SQLiteStatementImpl&) = delete;
  SQLiteStatementImpl& operator=(const SQLiteStatementImpl&) = delete;
  ~SQLiteStatementImpl() override;

  bool BindInt(int index, int64_t value) override;
  bool BindDouble(int index, double value) override;
  bool BindText(int index, const std::string& value) override;
  bool BindBlob(int index, const std::string& value) override;
  bool BindBool(int index, bool value) override;
  bool BindNull(int index) override;
  bool Execute() override;
  bool Reset() override;
  std::unique_ptr<SQLiteCursor> ExecuteQuery() override;

 private:
  sqlite3_stmt* statement_;
};

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_SQLITE_STATEMENT_IMPL_H_
