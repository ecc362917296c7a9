// The logger's cache mode: lines collect in a mapped file that outlives a
// crash, and reach the log file in bursts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <uv.h>

#include "common/log/logger_impl.h"
#include "common/utils/fs_request.h"
#include "platform/file_lock.h"
#include "platform/mapped_access_guard.h"
#include "xqt/log/logging.h"
#include "xqt/mmap/memory_mapping.h"
#include "xqt/utils/file_utils.h"
#include "xqt/utils/time_utils.h"

namespace base::log {
namespace {

constexpr unsigned int kCacheFileSize = 153600;
constexpr char kCacheSuffix[] = ".log.mmap3";

// Appends the cache text to `file`; the cache keeps whatever did not reach
// the file, so a full disk or a failing device loses nothing.
void MoveCacheText(MMapCache& cache, std::FILE* file) {
  // Anything stdio still holds goes first, so the descriptor writes below
  // land after it.
  if (std::fflush(file) != 0) {
    std::clearerr(file);
    return;
  }
  size_t size = cache.ContentSize();
  if (size == 0)
    return;
  size_t written = util::file::internal::WriteAll(::fileno(file), cache.ContentData(), size);
  cache.DropFront(written);
}

}  // namespace

std::string LoggerImpl::CacheFilePath() const {
  return util::file::MakeFilePath(request_.log_dir, request_.prefix + kCacheSuffix);
}

void LoggerImpl::OpenCache() {
  auto mapping = mmap_file::Mmap(
      CacheFilePath(), kCacheFileSize,
      [](const mmap_file::MemoryMapping& created, mmap_file::InitializeResult result) {
        // A new or lengthened file starts empty whatever it held before.
        if (result == mmap_file::kIncreased && created.Data() &&
            created.Size() >= MMapCache::kHeaderSize) {
          // Guarded like every access; a cut here shows when the cache
          // reads its header.
          char* header = static_cast<char*>(created.Data());
          auto clear = [header] { std::memset(header, 0, MMapCache::kHeaderSize); };
          xqt::platform::RunMappedAccess(header, created.Size(), clear);
        }
      });
  if (!mapping) {
    cache_.reset();  // collect in memory instead
    // The mapping refuses a link or a special file at the name; say so once.
    uv_stat_t info;
    if (util::file::internal::LStat(CacheFilePath(), &info) == 0) {
      int error = S_ISLNK(info.st_mode) ? UV_ELOOP : !S_ISREG(info.st_mode) ? UV_EINVAL : 0;
      ReportRefusedName(CacheFilePath(), error, refused_cache_path_);
    }
    return;
  }
  cache_ = std::make_unique<MMapCache>(std::move(mapping));
  if (cache_->Broken()) {
    DropBrokenCache();
    return;
  }
  MoveCacheLeftover();
}

bool LoggerImpl::AppendToCache(const std::string& line) {
  cache_->Append(line);
  if (!cache_->Broken())
    return true;
  DropBrokenCache();
  return false;
}

void LoggerImpl::DropBrokenCache() {
  cache_->Close();
  cache_.reset();
  if (!cache_cut_reported_) {
    cache_cut_reported_ = true;
    XQT_LOG(3) << "log cache file was cut while mapped; lines are kept in memory: "
               << CacheFilePath();
  }
}

void LoggerImpl::MoveCacheLeftover() {
  if (!cache_ || cache_->IsEmpty())
    return;
  // The cache was last written in the hour of its modification time; text
  // of the current hour simply stays and goes out with the next write-out.
  uint64_t seconds = 0;
  if (util::file::GetFileModifyTimeAsSeconds(CacheFilePath(), seconds) != 0 || seconds == 0)
    return;
  std::string path = util::file::MakeFilePath(
      request_.log_dir, MakeLogFileName(util::time::MakeBeijingTime(seconds)));
  if (path == current_path_ || !util::file::IsFileExist(path))
    return;
  // Opened as the hour's file is: a link planted at the name is refused.
  int error = 0;
  std::FILE* file = xqt::platform::OpenAppendDenyWriters(path, &error);
  if (!file) {
    ReportRefusedName(path, error, refused_log_path_);
    return;
  }
  MoveCacheText(*cache_, file);
  std::fclose(file);
  if (cache_->Broken())
    DropBrokenCache();
}

void LoggerImpl::WriteOutCache() {
  MoveCacheText(*cache_, file_);
  if (cache_->Broken())
    DropBrokenCache();
}

}  // namespace base::log
