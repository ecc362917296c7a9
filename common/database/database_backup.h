// Moving a damaged database aside.
#ifndef XQT_COMMON_DATABASE_DATABASE_BACKUP_H_
#define XQT_COMMON_DATABASE_DATABASE_BACKUP_H_

#include <cstdint>
#include <string>

namespace base::database {

// Renames the database at `path` to `path` followed directly by the local
// time `now_seconds` as YYYYMMDDhhmmss, and its -journal, -wal and -shm
// files alongside (or removes a side file that cannot move, so the new
// database never adopts it). When that name, or one of its side names, is
// taken already (a second move in the same second) ".1", ".2", ... up to
// ".99" follows the stamp: an earlier backup is never replaced. The name
// moved to, or empty when the database could not be moved. One caller per
// path at a time.
std::string BackupDatabase(const std::string& path, uint64_t now_seconds);
// The same at the current wall-clock time.
std::string BackupDatabase(const std::string& path);

// The 14-digit local time stamp of `seconds`.
std::string BackupStamp(uint64_t seconds);

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_DATABASE_BACKUP_H_
