#ifndef XQT_COMMON_LOG_LOGGER_IMPL_H_
#define XQT_COMMON_LOG_LOGGER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log/log_thread.h"
#include "common/log/mmap_cache.h"
#include "xqt/base/mutex.h"
#include "xqt/log/logger.h"

namespace base::log {

// The logger behind CreateLogger and the process-wide logger.
//
// Threads: PrintLog, the setters and Flush run on any thread; the worker
// "base.log" runs every queued task. `file_`, `buffer_`, `current_path_`,
// the cached file name and `process_interceptors_` belong to the worker (and
// to UnitializeLogger once the worker is joined). `lock_` guards
// `pre_interceptors_` and `log_dir_`; the level and whether a directory is
// set are also kept in atomics so the call-site test takes no lock.
// SetLogDir changes `log_dir_` at once, on the calling thread, so records
// logged after it are kept; the worker opens the file in call order with
// them (`request_.log_dir` is its own copy).
class LoggerImpl : public Logger {
 public:
  // `queue_budget`: the bytes of records the worker's queue may hold before
  // callers wait for it (LogThread).
  explicit LoggerImpl(std::unique_ptr<Request> request,
                      size_t queue_budget = LogThread::kDefaultByteBudget);
  ~LoggerImpl() override;

  void SetLogLevel(int level) override;
  int GetLogLevel() override;
  void SetLogPrintf(bool on) override;
  void PrintLog(const char* file,
                int line,
                const char* function,
                int level,
                const std::string& message) override;
  // The log call's own path: a record item from the calling thread's cache
  // (LogThread::NewRecord) whose file, function, message, line and level
  // are filled; it is queued, or handed back when dropped.
  void PrintRecord(LogThread::ItemPtr item);
  void SetLogDir(const char* dir) override;
  const char* GetLogDir() override;
  void AddLogProcessInterceptorFunction(ProcessInterceptor interceptor) override;
  void AddLogPreInterceptorFunction(PreInterceptor interceptor) override;
  void SetLogBufferSize(unsigned int size) override;
  void SetLogPrefix(const char* prefix) override;
  void SetUseMMapCache(bool on) override;
  void Flush() override;
  void UnitializeLogger() override;

  // The directory text copied under the lock.
  std::string LogDirCopy();

  // The worker's queue, for tests.
  const LogThread& worker() const { return worker_; }

 private:
  // Whether a record of `level` is kept: a valid level within the current
  // one, with a directory set. Any thread, no lock.
  bool Accepts(int level) const;
  // Completes a record on the calling thread, runs the pre-interceptors and
  // queues it.
  void Queue(LogThread::ItemPtr item);

  // Fills what the poster left to the worker (LogThread::Item): the site's
  // texts through `file` and `function`, whose contents are swapped into the
  // record, and the thread id and level name.
  static void CompleteRecord(LogThread::Item& item, std::string& file, std::string& function);

  // Worker-side steps.
  void ProcessItem(LogThread::Item& item);
  void ProcessRecord(LogInfo& record);
  void ApplyLogDir(const std::string& dir);
  // The path of the current hour's file, kept until the hour changes.
  const std::string& CurrentLogFilePath();
  std::string MakeLogFileName(const std::tm& time) const;
  void ReopenIfNeeded();
  void Open(const std::string& path);
  void WriteOut();
  void Close();
  // Cache mode (logger_cache.cc): map the cache beside the open file, move
  // text a crashed run left for an earlier hour, write the cache out.
  void OpenCache();
  void MoveCacheLeftover();
  void WriteOutCache();
  // False, the cache given up, when its file was cut under the mapping.
  bool AppendToCache(const std::string& line);
  // Gives up a cache whose file was cut (Broken) and goes on in memory.
  void DropBrokenCache();
  std::string CacheFilePath() const;
  void Echo(const LogInfo& record, const std::string& line);
  // Logs, once per name, that a link or a file that is not a regular one
  // stood at `path` (error UV_ELOOP or UV_EINVAL) and was not opened;
  // `last` is the name last reported of its kind.
  void ReportRefusedName(const std::string& path, int error, std::string& last);

  // Settings the worker alone reads and writes (prefix, printf, cache).
  Request request_;

  // Read at every call site: kept off the lines the worker writes.
  alignas(64) std::atomic<int> level_;
  std::atomic<bool> has_dir_;
  std::atomic<unsigned int> buffer_limit_{10240};
  std::atomic<bool> has_pre_interceptors_{false};

  base::RecursiveMutex lock_;
  // Also copied into request_ by the worker.
  std::string log_dir_ XQT_GUARDED_BY(lock_);
  std::vector<PreInterceptor> pre_interceptors_ XQT_GUARDED_BY(lock_);

  alignas(64) std::FILE* file_ = nullptr;
  std::string buffer_;
  std::unique_ptr<MMapCache> cache_;  // null in buffer mode
  std::string line_;                  // the line being formatted
  std::string site_file_;             // lent to records (ProcessItem)
  std::string site_function_;
  std::string current_path_;
  int64_t cached_hour_ = -1;  // hour index of cached_path_, -1 when stale
  std::string cached_path_;
  std::vector<ProcessInterceptor> process_interceptors_;
  std::string refused_log_path_;
  std::string refused_cache_path_;
  bool cache_cut_reported_ = false;

  LogThread worker_;
};

}  // namespace base::log

#endif  // XQT_COMMON_LOG_LOGGER_IMPL_H_
