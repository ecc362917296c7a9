// Any table name through the SQL builders makes one statement that creates
// exactly that table, or one that fails: never a second statement, never
// another name.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xqt/database/sqlite_sql_builder.h"

namespace {

sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    if (sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      std::abort();
    return opened;
  }();
  return db;
}

std::string StoredName(sqlite3* db) {
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' UNION ALL "
                     "SELECT name FROM sqlite_temp_master WHERE type = 'table'",
                     -1, &query, nullptr);
  std::string name;
  int rows = 0;
  while (sqlite3_step(query) == SQLITE_ROW) {
    ++rows;
    name.assign(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                static_cast<size_t>(sqlite3_column_bytes(query, 0)));
  }
  sqlite3_finalize(query);
  if (rows > 1)
    std::abort();  // an earlier input left a table behind
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Names are C texts: they end at the first zero byte.
  const std::string name(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  const std::string sql = base::database::SQLiteSqlBuilder::BuildCreateTableSql(name.c_str(), "a");
  sqlite3* db = Database();
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int code = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, &tail);
  if (code != SQLITE_OK || !statement)
    return 0;  // refused as a whole
  if (tail == nullptr || *tail != '\0')
    std::abort();  // the name ended the statement early
  const int step = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (step != SQLITE_DONE)
    return 0;
  const std::string stored = StoredName(db);
  // A qualified ordinary name (schema.table) names the table after the dot.
  const size_t dot = name.find('.');
  const bool qualified = dot != std::string::npos && sql.find('"') == std::string::npos;
  if (stored != (qualified ? name.substr(dot + 1) : name))
    std::abort();
  const std::string drop = base::database::SQLiteSqlBuilder::BuildDropTableSql(name.c_str());
  if (sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      !StoredName(db).empty())
    std::abort();
  return 0;
}
