/*
 * Compiles SQL text into a prepared statement and passes binds, runs and resets to SQLite, turning
 * result codes into bools and log lines. CreateSQLiteStatement is the way in and gives null on
 * failure. Parameters are bound first; then Execute runs a statement that yields no rows, or
 * ExecuteQuery passes the handle to a cursor. A second run needs Reset before new binds, since
 * SQLite refuses to bind on a statement that was stepped and not reset.
 */
#include "common/database/sqlite_statement_impl.h"

#include "common/database/sqlite_report.h"
#include "xqt/log/logging.h"

namespace base::database {
namespace {

// A bind's outcome: true for SQLITE_OK, else logged with the bind's prefix.
bool BindResult(int code, const char* prefix) {
  if (code == SQLITE_OK)
    return true;
  XQT_LOG(3) << prefix << ErrorText(code);
  return false;
}

// Blobs and texts longer than the engine's int lengths cannot be bound.
bool FitsLength(const std::string& value) {
  return value.size() <= static_cast<size_t>(0x7fffffff);
}

}  // namespace

SQLiteStatement::~SQLiteStatement() = default;

std::unique_ptr<SQLiteStatement> CreateSQLiteStatement(void* connection, const std::string& sql) {
  if (!connection) {
    XQT_LOG(3) << "create statement err[ no connection].";
    return nullptr;
  }
  sqlite3* db = static_cast<sqlite3*>(connection);
  sqlite3_stmt* statement = nullptr;
  // The tail pointer is null, so only the first statement in the text is compiled and the rest is
  // ignored.
  const int code =
      sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
  // Copied at once, because SQLite owns the message and a later call on the connection may
  // overwrite it.
  const std::string message = sqlite3_errmsg(db);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    ReportSqliteException("prepare", message);
    XQT_LOG(3) << "create statement err[ " << message << "].";
    return nullptr;
  }
  if (!statement) {
    // Text without any statement (blank or a comment) compiles to nothing.
    XQT_LOG(3) << "create statement err[ no statement in the text].";
    return nullptr;
  }
  return std::make_unique<SQLiteStatementImpl>(statement);
}

SQLiteStatementImpl::SQLiteStatementImpl(sqlite3_stmt* statement) : statement_(statement) {}

SQLiteStatementImpl::~SQLiteStatementImpl() {
  sqlite3_finalize(statement_);
}

bool SQLiteStatementImpl::BindInt(int index, int64_t value) {
  return BindResult(sqlite3_bind_int64(statement_, index, value), "BindInt error:");
}

bool SQLiteStatementImpl::BindDouble(int index, double value) {
  return BindResult(sqlite3_bind_double(statement_, index, value), "BindDouble error:");
}

bool SQLiteStatementImpl::BindText(int index, const std::string& value) {
  if (!FitsLength(value))
    return BindResult(SQLITE_TOOBIG, "BindText error:");
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so value need not outlive the
  // call.
  return BindResult(sqlite3_bind_text(statement_, index, value.data(),
                                      static_cast<int>(value.size()), SQLITE_TRANSIENT),
                    "BindText error:");
}

bool SQLiteStatementImpl::BindBlob(int index, const std::string& value) {
  if (!FitsLength(value))
    return BindResult(SQLITE_TOOBIG, "BindBlob error:");
  // An empty string still has a non-null data pointer, so it binds a zero-length blob and not
  // NULL.
  return BindResult(sqlite3_bind_blob(statement_, index, value.data(),
                                      static_cast<int>(value.size()), SQLITE_TRANSIENT),
                    "BindBlob error:");
}

bool SQLiteStatementImpl::BindBool(int index, bool value) {
  return BindResult(sqlite3_bind_int(statement_, index, value ? 1 : 0), "BindBool error:");
}

bool SQLiteStatementImpl::BindNull(int index) {
  return BindResult(sqlite3_bind_null(statement_, index), "BindNull error:");
}

bool SQLiteStatementImpl::Execute() {
  const int code = sqlite3_step(statement_);
  // A statement that yields a row returns SQLITE_ROW, which takes the error path below.
  if (code == SQLITE_DONE)
    return true;
  const std::string text = ErrorText(code);
  ReportSqliteException("step", text);
  XQT_LOG(3) << "Execute error:" << text;
  return false;
}

bool SQLiteStatementImpl::Reset() {
  // SQLite repeats the last step's error here, so Reset after a failed Execute returns false
  // although the statement has been reset.
  const int code = sqlite3_reset(statement_);
  if (code == SQLITE_OK)
    return true;
  XQT_LOG(3) << "Reset error:" << ErrorText(code);
  return false;
}

std::unique_ptr<SQLiteCursor> SQLiteStatementImpl::ExecuteQuery() {
  sqlite3_stmt* statement = statement_;
  // Cleared so that the destructor does not finalize a handle that has been passed on.
  statement_ = nullptr;
  return CreateSQLiteCursor(statement);
}

}  // namespace base::database
