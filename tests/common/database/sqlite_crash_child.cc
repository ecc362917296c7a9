// The child of the crash-safety test: commits rows, then stays inside an
// open transaction whose changes have spilled into the database file, until
// it is killed.
//
//   xqt_sqlite_crash_child <path> <key> <committed rows> <ready file> <device id>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/fact_store.h"
#include "xqt/database/sqlite_database.h"

namespace {

bool Run(base::database::SQLiteDatabase& db, const std::string& sql) {
  std::unique_ptr<base::database::SQLiteStatement> statement = db.CompileStatement(sql);
  return statement && statement->Execute();
}

bool Insert(base::database::SQLiteDatabase& db, int from, int count) {
  std::unique_ptr<base::database::SQLiteStatement> insert =
      db.CompileStatement("INSERT INTO t(v, pad) VALUES (?, ?)");
  if (!insert)
    return false;
  const std::string pad(500, 'p');
  for (int i = from; i < from + count; ++i) {
    if (!insert->BindInt(1, i) || !insert->BindText(2, pad) || !insert->Execute() ||
        !insert->Reset())
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6)
    return 2;
  // The key is derived with the device identifier the test uses.
  xqt::platform::SetFact(xqt::platform::Fact::kRootDiskSerial, argv[5]);
  const int committed = std::atoi(argv[3]);
  std::shared_ptr<base::database::SQLiteDatabase> db =
      base::database::OpenOrCreateDatabase(argv[1], argv[2]);
  // A small cache makes the open transaction write its pages into the file
  // before the kill, so reopening must roll them back from the journal.
  if (!db || !Run(*db, "PRAGMA cache_size = 10;") ||
      !Run(*db, "CREATE TABLE t(v INTEGER, pad TEXT)"))
    return 3;
  if (db->BeginTransaction() != 0 || !Insert(*db, 0, committed) || db->CommitTransaction() != 0)
    return 4;
  if (db->BeginTransaction() != 0 || !Insert(*db, committed, 2000) ||
      !Run(*db, "DELETE FROM t WHERE v < 10"))
    return 5;
  std::ofstream(argv[4]) << "ready\n";
  for (;;)
    std::this_thread::sleep_for(std::chrono::seconds(1));
}
