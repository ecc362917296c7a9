// One open connection.
#ifndef XQT_COMMON_DATABASE_SQLITE_DATABASE_IMPL_H_
#define XQT_COMMON_DATABASE_SQLITE_DATABASE_IMPL_H_

#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>

#include "xqt/database/sqlite_database.h"

namespace base::database {

// Owns the connection (never null) and closes it with sqlite3_close_v2
// when destroyed, so statements and cursors still alive keep it until they
// go and nothing leaks. Remembers the thread that made it: CompileStatement
// from another thread is reported, not refused. Made only by
// OpenOrCreateDatabase.
class SQLiteDatabaseImpl : public SQLiteDatabase {
 public:
  explicit SQLiteDatabaseImpl(sqlite3* connection);
  SQLiteDatabaseImpl(const SQLiteDatabaseImpl&) = delete;
  SQLiteDatabaseImpl& operator=(const SQLiteDatabaseImpl&) = delete;
  ~SQLiteDatabaseImpl() override;

  std::unique_ptr<SQLiteStatement> CompileStatement(const std::string& sql) override;
  std::unique_ptr<AutoTransactionHolder> CreateAutoTransactionHolder() override;
  int BeginTransaction() override;
  int CommitTransaction() override;
  int RollbackTransaction() override;
  int EndTransaction() override;

  sqlite3* connection() const { return connection_; }

 private:
  int Run(const char* sql);

  sqlite3* connection_;
  const std::thread::id owner_;
};

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_SQLITE_DATABASE_IMPL_H_
