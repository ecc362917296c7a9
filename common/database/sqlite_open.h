// Opening a connection, keyed or not, and telling damage from trouble.
#ifndef XQT_COMMON_DATABASE_SQLITE_OPEN_H_
#define XQT_COMMON_DATABASE_SQLITE_OPEN_H_

#include <sqlite3.h>

namespace base::database {

// sqlite3_open_v2 of `path` (UTF-8) for reading and writing, creating it
// when absent, then sqlite3_key with `key` when one is given (non-null,
// key_length not 0). The result code of the first call that failed, or 0.
// `*connection` is set even on failure (it may be null) and must be closed
// by the caller.
int OpenWithKey(const char* path, sqlite3** connection, const char* key, int key_length);

// The file itself is damaged or is no database that this key opens
// (SQLITE_CORRUPT, SQLITE_NOTADB, extended codes included): the only codes
// that justify moving the file aside. Busy, locked, I/O failures and the
// like are the file's circumstances, not its content.
bool IsDamaged(int code);

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_SQLITE_OPEN_H_
