/*
 * Walks the rows of a prepared statement: MoveToNext steps it, and the getters read the row it
 * stopped on, so they are meaningful only after it has returned true. Column numbers start at 0,
 * and SQLite converts a value whose stored type differs from the one asked for.
 */
#include "common/database/sqlite_cursor_impl.h"

#include <memory>

namespace base::database {

SQLiteCursor::~SQLiteCursor() = default;

std::unique_ptr<SQLiteCursor> CreateSQLiteCursor(void* statement_handle) {
  if (!statement_handle)
    return nullptr;
  return std::make_unique<SQLiteCursorImpl>(static_cast<sqlite3_stmt*>(statement_handle));
}

SQLiteCursorImpl::SQLiteCursorImpl(sqlite3_stmt* statement) : statement_(statement) {}

SQLiteCursorImpl::~SQLiteCursorImpl() {
  sqlite3_finalize(statement_);
}

bool SQLiteCursorImpl::MoveToNext() {
  // Stepping a finished statement would start it over.
  if (finished_)
    return false;
  // False means either no more rows or an error; only SQLITE_DONE sets finished_, so a call after
  // an error steps again.
  const int code = sqlite3_step(statement_);
  finished_ = code == SQLITE_DONE;
  return code == SQLITE_ROW;
}

int64_t SQLiteCursorImpl::GetInt64(int column) {
  return sqlite3_column_int64(statement_, column);
}

double SQLiteCursorImpl::GetDouble(int column) {
  return sqlite3_column_double(statement_, column);
}

std::string SQLiteCursorImpl::GetBlob(int column) {
  // The pointer first, then the size: asking for the size first could let a
  // later conversion change it.
  const void* data = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  // A NULL column and an empty blob both come back as an empty string; IsNull tells them apart.
  if (!data || size <= 0)
    return std::string();
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::string SQLiteCursorImpl::GetText(int column) {
  const unsigned char* data = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (!data || size <= 0)
    return std::string();
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

bool SQLiteCursorImpl::GetBool(int column) {
  return sqlite3_column_int(statement_, column) != 0;
}

bool SQLiteCursorImpl::IsNull(int column) {
  // Ask before reading the column with a getter, since a conversion can make the reported type
  // unreliable.
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

}  // namespace base::database
