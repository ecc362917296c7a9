/*
 * Moves a database aside by renaming it to a time-stamped name beside the original, then renames
 * its side files to match. The free name is settled before anything is touched, and the main file
 * goes first, so a failed first rename leaves the old set whole. An empty result tells the caller
 * not to create a new database at the path.
 */
#include "common/database/database_backup.h"

#include <cstdio>
#include <ctime>

#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"
#include "xqt/utils/time_utils.h"

namespace base::database {
namespace {

// The files SQLite keeps beside a database while it is in use.
const char* const kSideSuffixes[] = {"-journal", "-wal", "-shm"};

constexpr int kMaxTries = 100;

// A lone side file also makes a name taken, because SQLite would pair it with whatever database
// lands there.
bool NameIsFree(const std::string& name) {
  if (util::file::IsFileExist(name))
    return false;
  for (const char* suffix : kSideSuffixes) {
    if (util::file::IsFileExist(name + suffix))
      return false;
  }
  return true;
}

}  // namespace

std::string BackupStamp(uint64_t seconds) {
  const std::tm local = util::time::MakeTime(seconds);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d", local.tm_year, local.tm_mon,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

std::string BackupDatabase(const std::string& path, uint64_t now_seconds) {
  const std::string base = path + BackupStamp(now_seconds);
  std::string target;
  // The loop stops once target is filled; attempt 0 tries the bare stamp, attempt 2 the stamp plus
  // ".2".
  for (int attempt = 0; attempt < kMaxTries && target.empty(); ++attempt) {
    std::string candidate = attempt == 0 ? base : base + "." + std::to_string(attempt);
    if (NameIsFree(candidate))
      target = std::move(candidate);
  }
  if (target.empty()) {
    XQT_LOG(3) << "backup database failed: no free name beside " << path;
    return std::string();
  }
  const int result = util::file::RenameFile(path, target);
  XQT_LOG(6) << "backup database result = " << result;
  if (result != 0)
    return std::string();
  for (const char* suffix : kSideSuffixes) {
    const std::string side = path + suffix;
    if (!util::file::IsFileExist(side))
      continue;
    if (util::file::RenameFile(side, target + suffix) == 0)
      continue;
    // A journal left behind would be replayed into the new database.
    if (util::file::RemoveFile(side) != 0) {
      // The main file has already moved; the empty result keeps the caller from making a database
      // beside this stale file.
      XQT_LOG(3) << "backup database failed: cannot move or remove " << side;
      return std::string();
    }
  }
  return target;
}

std::string BackupDatabase(const std::string& path) {
  return BackupDatabase(path, util::time::GetTimestamp());
}

}  // namespace base::database
