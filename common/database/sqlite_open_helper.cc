/*
 * Opens a database and brings it to the version the caller asks for, keeping that version in a row
 * of db_config inside the database itself. OpenOrCreate tells a new database from an existing one
 * by that table: a new one gets the table, the version row and OnCreate, an existing one OnUpgrade
 * or OnDowngrade when the numbers differ, and both then get OnOpen. The hooks receive the database
 * as an argument, whereas the version helpers use database_, which must therefore stay set until
 * the commit.
 */
#include "xqt/database/sqlite_open_helper.h"

#include <sqlite3.h>

#include <mutex>
#include <utility>

#include "common/database/sql_text.h"
#include "common/database/sqlite_identifier.h"
#include "xqt/database/sqlite_sql_builder.h"
#include "xqt/log/logging.h"

namespace base::database {
namespace {

constexpr char kConfigTable[] = "db_config";
// Used only when the table is missing, so a change here does not reach databases that already have
// it.
constexpr char kConfigColumns[] =
    "id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, f1_int INTEGER, c2_int INTEGER, "
    "c3_text TEXT, c4_blob BLOB";
constexpr char kVersionRow[] = "db_version";

// The first row's column 0 of `statement` run as a query, or `fallback`.
int64_t FirstInt(std::unique_ptr<SQLiteStatement> statement, int64_t fallback) {
  // Takes the statement over, so values must be bound beforehand; the fallback covers no
  // statement, no cursor, no row and a failed step alike.
  if (!statement)
    return fallback;
  std::unique_ptr<SQLiteCursor> cursor = statement->ExecuteQuery();
  if (!cursor || !cursor->MoveToNext())
    return fallback;
  return cursor->GetInt64(0);
}

}  // namespace

SQLiteOpenHelper::SQLiteOpenHelper() {
  static std::once_flag initialized;
  std::call_once(initialized, [] { sqlite3_initialize(); });
}

SQLiteOpenHelper::~SQLiteOpenHelper() = default;

bool SQLiteOpenHelper::OpenOrCreate(const std::string& path, int version, const std::string& key) {
  database_ = OpenOrCreateDatabase(path, key);
  version_ = version;
  std::shared_ptr<SQLiteDatabase> db = database_;
  if (!db)
    return false;

  if (HasTable(db, kConfigTable)) {
    XQT_LOG(6) << "db_HasTable";
    const int stored = GetVersion(db);
    if (stored != version) {
      // The hook's changes and the new version number share one transaction: if the process dies
      // before the commit, the next open finds the old version and runs the hook again.
      db->BeginTransaction();
      if (stored < version) {
        OnUpgrade(db, stored, version);
        XQT_LOG(6) << "Upgrade succeed, current_version = " << stored;
      } else {
        OnDowngrade(db, stored, version);
        XQT_LOG(6) << "Downgrade succeed, current_version = " << stored;
      }
      // -1 means no version row could be read. With version 3 the hook above is OnUpgrade(db, -1,
      // 3), and a row is inserted because an update would match nothing.
      if (stored == -1)
        InsertVersion(version);
      else
        UpdateVersion(version);
      db->CommitTransaction();
    }
  } else {
    XQT_LOG(6) << "db_No HasTable";
    db->BeginTransaction();
    CreateConfigTable();
    InsertVersion(version);
    OnCreate(db);
    db->CommitTransaction();
  }
  OnOpen(db);
  return true;
}

std::shared_ptr<SQLiteDatabase> SQLiteOpenHelper::GetDatabase() {
  // Moving empties database_, so a second call gives null until the next open.
  return std::move(database_);
}

void SQLiteOpenHelper::Close() {
  // The helper gives up its reference before the hook runs; the database object goes once its last
  // holder lets go.
  std::shared_ptr<SQLiteDatabase> db = std::move(database_);
  OnClose(std::move(db));
}

int SQLiteOpenHelper::GetVersion(std::shared_ptr<SQLiteDatabase> db) {
  if (!db)
    return -1;
  std::unique_ptr<SQLiteStatement> statement =
      db->CompileStatement(SQLiteSqlBuilder::BuildQuerySql(kConfigTable, "name = ?", "f1_int"));
  if (!statement || !statement->BindText(1, kVersionRow))
    return -1;
  return static_cast<int>(FirstInt(std::move(statement), -1));
}

bool SQLiteOpenHelper::HasTable(std::shared_ptr<SQLiteDatabase> db, const std::string& table) {
  if (!db)
    return false;
  std::unique_ptr<SQLiteStatement> statement = db->CompileStatement(
      SQLiteSqlBuilder::BuildCountSql("sqlite_master", "type = ? and name = ?;", "*"));
  if (!statement || !statement->BindText(1, "table") || !statement->BindText(2, table))
    return false;
  return FirstInt(std::move(statement), 0) > 0;
}

// Counts the table's columns of that name. BuildCountSql cannot serve here, as it would quote the
// whole function call as one table name. A missing table has no columns and gives false.
bool SQLiteOpenHelper::IsColumnExists(std::shared_ptr<SQLiteDatabase> db,
                                      const std::string& table,
                                      std::string column) {
  if (!db)
    return false;
  // The table name is an argument of the table-valued function: a quoted
  // literal, so no name can end it early.
  std::unique_ptr<SQLiteStatement> statement = db->CompileStatement(
      CountSqlFrom("pragma_table_info(" + QuoteLiteral(table) + ")", "name = ?", "*"));
  if (!statement || !statement->BindText(1, column))
    return false;
  return FirstInt(std::move(statement), 0) > 0;
}

// Adds the listed columns that are not there yet, so it can run again on the same table. True
// means the list was gone through, not that a column was added.
bool SQLiteOpenHelper::UpgradeColumn(std::shared_ptr<SQLiteDatabase> db,
                                     int old_version,
                                     int new_version,
                                     const DatabaseUpgradeColumn* columns,
                                     unsigned count) {
  if (old_version == new_version || !columns || !db)
    return false;
  for (unsigned i = 0; i < count; ++i) {
    const DatabaseUpgradeColumn& column = columns[i];
    if (IsColumnExists(db, column.table_name, column.column_name))
      continue;
    // An empty default leaves the clause out, since DEFAULT () is not valid SQL; a default of 0
    // for an INTEGER column size gives ADD size INTEGER DEFAULT (0).
    const std::string sql = column.default_value.empty()
                                ? SQLiteSqlBuilder::BuildAlterTableSql(
                                      column.table_name.c_str(), "ADD", column.column_name.c_str(),
                                      column.column_type.c_str())
                                : SQLiteSqlBuilder::BuildAlterTableSqlWithDefault(
                                      column.table_name.c_str(), "ADD", column.column_name.c_str(),
                                      column.column_type.c_str(), column.default_value.c_str());
    XQT_LOG(6) << sql;
    if (std::unique_ptr<SQLiteStatement> statement = db->CompileStatement(sql))
      statement->Execute();
  }
  return true;
}

void SQLiteOpenHelper::CreateConfigTable() {
  if (std::unique_ptr<SQLiteStatement> statement = database_->CompileStatement(
          SQLiteSqlBuilder::BuildCreateTableSql(kConfigTable, kConfigColumns)))
    statement->Execute();
}

// REPLACE swaps a row only on a uniqueness conflict, and name has no such constraint, so this adds
// a row each time; use it only when none exists.
void SQLiteOpenHelper::InsertVersion(int version) {
  XQT_LOG(6) << "insert version " << version;
  std::unique_ptr<SQLiteStatement> statement = database_->CompileStatement(
      SQLiteSqlBuilder::BuildReplaceSql(kConfigTable, "name, f1_int", "?,?"));
  if (statement && statement->BindText(1, kVersionRow) && statement->BindInt(2, version))
    statement->Execute();
}

void SQLiteOpenHelper::UpdateVersion(int version) {
  XQT_LOG(6) << "update version " << version;
  std::unique_ptr<SQLiteStatement> statement = database_->CompileStatement(
      SQLiteSqlBuilder::BuildUpdateSql(kConfigTable, "f1_int = ?", "name = ?"));
  // Placeholders count from the left, and SET comes before WHERE, so the version is 1 here but 2
  // in InsertVersion.
  if (statement && statement->BindInt(1, version) && statement->BindText(2, kVersionRow))
    statement->Execute();
}

}  // namespace base::database
