/*
 * Wraps one SQLite connection: the transaction methods pass fixed statements through Run, and
 * CompileStatement hands the connection to a new statement object. A transaction belongs to the
 * connection, so it covers the statements compiled from it, and a begin inside an open one fails
 * with an error code.
 */
#include "common/database/sqlite_database_impl.h"

#include "common/database/auto_transaction_holder_impl.h"
#include "common/database/sqlite_report.h"
#include "xqt/log/logging.h"

namespace base::database {

SQLiteDatabase::~SQLiteDatabase() = default;

SQLiteDatabaseImpl::SQLiteDatabaseImpl(sqlite3* connection)
    : connection_(connection), owner_(std::this_thread::get_id()) {}

SQLiteDatabaseImpl::~SQLiteDatabaseImpl() {
  // Not sqlite3_close: it refuses (and leaks the connection) while a
  // statement or cursor is still alive; this one defers the close to the
  // last of them.
  sqlite3_close_v2(connection_);
}

std::unique_ptr<SQLiteStatement> SQLiteDatabaseImpl::CompileStatement(const std::string& sql) {
  if (std::this_thread::get_id() != owner_) {
    XQT_LOG(3) << "only allowed under the same thread , sql :" << sql;
    ReportSqliteException("multithreading", sql);
  }
  return CreateSQLiteStatement(connection_, sql);
}

std::unique_ptr<SQLiteDatabase::AutoTransactionHolder>
SQLiteDatabaseImpl::CreateAutoTransactionHolder() {
  return std::make_unique<AutoTranscationHolderImpl>(this);
}

int SQLiteDatabaseImpl::BeginTransaction() {
  return Run("begin transaction;");
}

int SQLiteDatabaseImpl::CommitTransaction() {
  return Run("commit transaction;");
}

int SQLiteDatabaseImpl::RollbackTransaction() {
  return Run("rollback transaction;");
}

// END is SQLite's synonym for COMMIT, so this keeps the changes; RollbackTransaction is the one
// that drops them.
int SQLiteDatabaseImpl::EndTransaction() {
  return Run("end transaction;");
}

int SQLiteDatabaseImpl::Run(const char* sql) {
  // The code goes back to the caller unreported; the null arguments discard rows and the error
  // text.
  return sqlite3_exec(connection_, sql, nullptr, nullptr, nullptr);
}

}  // namespace base::database
