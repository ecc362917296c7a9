/*
 * Opens connections and sorts result codes into damage and everything else.
 */
#include "common/database/sqlite_open.h"

namespace base::database {

int OpenWithKey(const char* path, sqlite3** connection, const char* key, int key_length) {
  const int code =
      sqlite3_open_v2(path, connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code == SQLITE_OK && key && key_length != 0)
    return sqlite3_key(*connection, key, key_length);
  return code;
}

bool IsDamaged(int code) {
  // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xff is 11, SQLITE_CORRUPT.
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace base::database
