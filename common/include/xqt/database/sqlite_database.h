// An SQLite database, encrypted when opened with a key.
#ifndef XQT_DATABASE_SQLITE_DATABASE_H_
#define XQT_DATABASE_SQLITE_DATABASE_H_

#include <memory>
#include <string>

#include "xqt/database/sqlite_statement.h"
#include "xqt/export.h"

namespace base::database {

// One open connection, shared by its owners and closed when the last one
// lets go; statements and cursors still alive then keep the connection's
// memory until they are destroyed, and are not leaked.
//
// Meant for the thread that opened it: a statement compiled on another
// thread is logged and reported to analytics ("sqlite_exception", action
// "multithreading"), and compiled all the same; this layer locks nothing
// (the engine serialises its own calls). Transactions are plain SQL run on
// the connection and return the SQLite result code (0 on success); they log
// nothing.
class XQT_EXPORT SQLiteDatabase {
 public:
  // Begins a transaction when made and ends (commits) it when destroyed.
  // The database must outlive the holder. To discard the work, call
  // RollbackTransaction before the holder goes; its final end then fails
  // harmlessly.
  class XQT_EXPORT AutoTransactionHolder {
   public:
    AutoTransactionHolder() = default;
    AutoTransactionHolder(const AutoTransactionHolder&) = default;
    AutoTransactionHolder& operator=(const AutoTransactionHolder&) = default;
    virtual ~AutoTransactionHolder();
  };

  SQLiteDatabase() = default;
  SQLiteDatabase(const SQLiteDatabase&) = default;
  SQLiteDatabase& operator=(const SQLiteDatabase&) = default;
  virtual ~SQLiteDatabase();

  virtual std::unique_ptr<SQLiteStatement> CompileStatement(const std::string& sql) = 0;
  virtual std::unique_ptr<AutoTransactionHolder> CreateAutoTransactionHolder() = 0;
  virtual int BeginTransaction() = 0;
  virtual int CommitTransaction() = 0;
  virtual int RollbackTransaction() = 0;
  virtual int EndTransaction() = 0;
};

// Opens the database at `path` (UTF-8), creating it when absent. With a
// non-empty key it is an SQLCipher 4 database keyed from the key and the
// device identifier (util::deviceinfo::GetDeviceID); the key is neither
// logged nor kept. A file that is damaged or keyed otherwise is moved aside
// to `path` followed by a 14-digit local time stamp (YYYYMMDDhhmmss; with
// its -journal and -wal files, never over an earlier one) and a new empty
// database is made in its place; a file that is merely busy, locked or
// failing to read is left alone and the open fails. Null on failure, which
// is logged and reported to analytics ("sqlite_exception", action "open" or
// "check"). Any thread; the database then belongs to that thread.
XQT_EXPORT std::shared_ptr<SQLiteDatabase> OpenOrCreateDatabase(const std::string& path,
                                                                const std::string& key);

}  // namespace base::database

#endif  // XQT_DATABASE_SQLITE_DATABASE_H_
