#include <sqlite3.h>

#include <memory>
#include <string>

#include "common/database/database_backup.h"
#include "common/database/database_key.h"
#include "common/database/sqlite_database_impl.h"
#include "common/database/sqlite_open.h"
#include "common/database/sqlite_report.h"
#include "xqt/database/sqlite_database.h"
#include "xqt/log/logging.h"
#include "xqt/utils/device_info.h"
#include "xqt/utils/file_utils.h"

namespace base::database {
namespace {

constexpr int kReadWrite = 6;  // R_OK | W_OK
constexpr int kOwnerReadWrite = 0600;

// Reports, logs and closes a failed open; always null.
std::shared_ptr<SQLiteDatabase> OpenFailed(int code, sqlite3* connection) {
  sqlite3_close_v2(connection);
  ReportSqliteException("open", ErrorText(code));
  XQT_LOG(1) << "unable to open database file code = " << code;
  return nullptr;
}

}  // namespace

std::shared_ptr<SQLiteDatabase> OpenOrCreateDatabase(const std::string& path,
                                                     const std::string& key) {
  XQT_LOG(6) << "open database, path = " << path;
  if (util::file::IsFileExist(path) && !util::file::AccessFile(path, kReadWrite)) {
    XQT_LOG(3) << "access db failed";
    const bool changed = util::file::ChmodFile(path, kOwnerReadWrite);
    XQT_LOG(6) << "chmod file = " << (changed ? 1 : 0);
  }

  // The device is asked only when there is a key to derive.
  DatabaseKey database_key(key, key.empty() ? std::string() : util::deviceinfo::GetDeviceID());
  if (database_key.failed()) {
    XQT_LOG(1) << "unable to derive the database key";
    ReportSqliteException("open", "key derivation failed");
    return nullptr;
  }

  sqlite3* connection = nullptr;
  int code = OpenWithKey(path.c_str(), &connection, database_key.data(), database_key.size());
  if (code != SQLITE_OK)
    return OpenFailed(code, connection);

  // Only the code counts: a wrong key or a damaged header fails the
  // statement itself.
  code = sqlite3_exec(connection, "PRAGMA integrity_check;", nullptr, nullptr, nullptr);
  if (code == SQLITE_OK)
    return std::make_shared<SQLiteDatabaseImpl>(connection);

  ReportSqliteException("check", ErrorText(code));
  XQT_LOG(1) << "integrity_check failed code = " << code;
  sqlite3_close_v2(connection);
  connection = nullptr;
  if (!IsDamaged(code)) {
    // Busy, locked or failing to read: the data may be fine; keep it.
    XQT_LOG(3) << "database left in place, code = " << code;
    return nullptr;
  }
  if (BackupDatabase(path).empty())
    return nullptr;

  code = OpenWithKey(path.c_str(), &connection, database_key.data(), database_key.size());
  if (code != SQLITE_OK)
    return OpenFailed(code, connection);
  return std::make_shared<SQLiteDatabaseImpl>(connection);
}

}  // namespace base::database
