// The base of one opener per database: schema versions and their changes.
#ifndef XQT_DATABASE_SQLITE_OPEN_HELPER_H_
#define XQT_DATABASE_SQLITE_OPEN_HELPER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "xqt/database/sqlite_database.h"
#include "xqt/export.h"

namespace base::database {

// Opens a database through OpenOrCreateDatabase and keeps its schema
// version in the table db_config (row name "db_version", value in f1_int).
// A new database gets the table, the version row and OnCreate in one
// transaction; a stored version other than the wanted one gets OnUpgrade or
// OnDowngrade and the new version row in one transaction; every successful
// open ends with OnOpen, outside any transaction. The results of the
// callbacks' statements are not checked: the version is written whatever
// they did. A helper and its database belong to one thread.
class XQT_EXPORT SQLiteOpenHelper {
 public:
  // A column an upgrade adds when it is missing.
  struct XQT_EXPORT DatabaseUpgradeColumn {
    int32_t reserved = 0;  // free for the subclass; never read here
    std::string table_name;
    std::string column_type;  // SQL type and constraints, e.g. "INTEGER"
    std::string column_name;
    std::string default_value;  // SQL text of the default; none when empty
  };

  SQLiteOpenHelper();
  SQLiteOpenHelper(const SQLiteOpenHelper&) = default;
  SQLiteOpenHelper& operator=(const SQLiteOpenHelper&) = default;
  virtual ~SQLiteOpenHelper();

  // Replaces the held database with the one at `path`; false only when it
  // cannot be opened (no callback runs then, and none is held).
  virtual bool OpenOrCreate(const std::string& path, int version, const std::string& key);
  // Hands the database over; the helper holds none afterwards.
  virtual std::shared_ptr<SQLiteDatabase> GetDatabase();
  // Hands the database (empty when none is held) to OnClose.
  virtual void Close();

  virtual void OnCreate(std::shared_ptr<SQLiteDatabase> db) = 0;
  virtual void OnOpen(std::shared_ptr<SQLiteDatabase> db) = 0;
  virtual void OnClose(std::shared_ptr<SQLiteDatabase> db) = 0;
  virtual void OnDowngrade(std::shared_ptr<SQLiteDatabase> db,
                           int stored_version,
                           int wanted_version) = 0;
  virtual void OnUpgrade(std::shared_ptr<SQLiteDatabase> db,
                         int stored_version,
                         int wanted_version) = 0;

  // The stored version; -1 when there is none.
  static int GetVersion(std::shared_ptr<SQLiteDatabase> db);
  static bool HasTable(std::shared_ptr<SQLiteDatabase> db, const std::string& table);

 protected:
  static bool IsColumnExists(std::shared_ptr<SQLiteDatabase> db,
                             const std::string& table,
                             std::string column);
  // Adds each of the `count` columns that its table lacks (ALTER TABLE ADD,
  // with its default when given), ignoring each statement's outcome. False
  // only when the versions are equal or columns is null.
  static bool UpgradeColumn(std::shared_ptr<SQLiteDatabase> db,
                            int old_version,
                            int new_version,
                            const DatabaseUpgradeColumn* columns,
                            unsigned count);

 private:
  void CreateConfigTable();
  void InsertVersion(int version);
  void UpdateVersion(int version);

  int version_ = -1;
  std::shared_ptr<SQLiteDatabase> database_;
};

}  // namespace base::database

#endif  // XQT_DATABASE_SQLITE_OPEN_HELPER_H_
