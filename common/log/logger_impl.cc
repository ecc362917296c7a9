#include "common/log/logger_impl.h"

#include <chrono>
#include <utility>

#include <uv.h>

#include "common/log/log_line.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_lock.h"
#include "platform/thread.h"
#include "xqt/base/signal_mutex.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"
#include "xqt/utils/string_helpers.h"
#include "xqt/utils/time_utils.h"

namespace base::log {
namespace {

constexpr char kWorkerName[] = "base.log";
constexpr auto kFlushTimeout = std::chrono::milliseconds(3000);
constexpr int64_t kBeijingOffsetSeconds = 8 * 3600;

// Pre-interceptors running on this thread (they may log themselves).
thread_local int t_pre_interceptor_depth = 0;

class PreInterceptorScope {
 public:
  PreInterceptorScope() { ++t_pre_interceptor_depth; }
  ~PreInterceptorScope() { --t_pre_interceptor_depth; }
  PreInterceptorScope(const PreInterceptorScope&) = delete;
  PreInterceptorScope& operator=(const PreInterceptorScope&) = delete;
};

bool IsValidLevel(int level) {
  return level >= kLogFault && level <= kLogDebug;
}

}  // namespace

Logger::~Logger() = default;

std::string FormatLogFileName(const std::tm& time) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.4d%.2d%.2d%.2d", time.tm_year, time.tm_mon, time.tm_mday,
                time.tm_hour);
  return text;
}

std::unique_ptr<Logger> CreateLogger(std::unique_ptr<Logger::Request> request) {
  return std::make_unique<LoggerImpl>(std::move(request));
}

LoggerImpl::LoggerImpl(std::unique_ptr<Request> request, size_t queue_budget)
    : request_(request ? std::move(*request) : Request()),
      level_(request_.level),
      has_dir_(!request_.log_dir.empty()),
      log_dir_(request_.log_dir),
      worker_(
          kWorkerName,
          [this](LogThread::Item& item) { ProcessItem(item); },
          queue_budget) {
  if (!request_.log_dir.empty())
    worker_.Post([this] { Open(CurrentLogFilePath()); });
}

LoggerImpl::~LoggerImpl() {
  UnitializeLogger();
}

void LoggerImpl::SetLogLevel(int level) {
  worker_.Post([this, level] {
    if (!IsValidLevel(level))
      return;
    base::MutexLock guard(lock_);
    request_.level = level;
    level_.store(level, std::memory_order_relaxed);
  });
}

int LoggerImpl::GetLogLevel() {
  return level_.load(std::memory_order_relaxed);
}

void LoggerImpl::SetLogPrintf(bool on) {
  worker_.Post([this, on] { request_.printf = on; });
}

bool LoggerImpl::Accepts(int level) const {
  return IsValidLevel(level) && has_dir_.load(std::memory_order_acquire) &&
         level_.load(std::memory_order_relaxed) >= level;
}

void LoggerImpl::PrintLog(const char* file,
                          int line,
                          const char* function,
                          int level,
                          const std::string& message) {
  // A record without a source file cannot be placed in a line.
  if (!file || !Accepts(level))
    return;
  LogThread::ItemPtr item = LogThread::NewRecord();
  LogInfo& record = item->record;
  record.message.assign(message);
  record.function.assign(function ? function : "");
  record.file.assign(file);
  record.line = line;
  record.level = level;
  Queue(std::move(item));
}

void LoggerImpl::PrintRecord(LogThread::ItemPtr item) {
  if (!Accepts(item->record.level))
    return;
  Queue(std::move(item));
}

void LoggerImpl::Queue(LogThread::ItemPtr item) {
  LogInfo& record = item->record;
  // The thread's id and the level's name are written by the worker, unless
  // a pre-interceptor is to see the record whole here.
  item->thread_number = xqt::platform::CurrentThreadId();

  // A record logged by a pre-interceptor is posted with `lock_` held, which
  // the worker may need: it never waits for room.
  bool may_wait = true;
  if (has_pre_interceptors_.load(std::memory_order_acquire)) {
    CompleteRecord(*item, record.file, record.function);
    may_wait = t_pre_interceptor_depth == 0;
    base::MutexLock guard(lock_);
    PreInterceptorScope scope;
    for (auto& interceptor : pre_interceptors_) {
      if (interceptor(record))
        return;
    }
  }
  worker_.Post(std::move(item), may_wait);
}

void LoggerImpl::SetLogDir(const char* dir) {
  if (!dir)
    return;
  std::string d(dir);
  base::MutexLock guard(lock_);
  if (!log_dir_.empty() && log_dir_ == d)
    return;
  log_dir_ = d;
  // The task is queued before the directory is published: a record on any
  // thread that sees the new directory is queued behind the opening of its
  // file, and one logged on the caller's next line is kept. `lock_` is held,
  // so the post does not wait for room.
  worker_.Post([this, d] { ApplyLogDir(d); }, false);
  has_dir_.store(!d.empty(), std::memory_order_release);
}

const char* LoggerImpl::GetLogDir() {
  base::MutexLock guard(lock_);
  return log_dir_.c_str();
}

std::string LoggerImpl::LogDirCopy() {
  base::MutexLock guard(lock_);
  return log_dir_;
}

void LoggerImpl::AddLogProcessInterceptorFunction(ProcessInterceptor interceptor) {
  worker_.Post([this, f = std::move(interceptor)]() mutable {
    process_interceptors_.push_back(std::move(f));
  });
}

void LoggerImpl::AddLogPreInterceptorFunction(PreInterceptor interceptor) {
  base::MutexLock guard(lock_);
  pre_interceptors_.push_back(std::move(interceptor));
  has_pre_interceptors_.store(true, std::memory_order_release);
}

void LoggerImpl::SetLogBufferSize(unsigned int size) {
  buffer_limit_.store(size, std::memory_order_relaxed);
}

void LoggerImpl::SetLogPrefix(const char* prefix) {
  if (!prefix)
    return;
  worker_.Post([this, p = std::string(prefix)] {
    request_.prefix = p;
    cached_hour_ = -1;
  });
}

void LoggerImpl::SetUseMMapCache(bool on) {
  worker_.Post([this, on] { request_.use_mmap_cache = on; });
}

void LoggerImpl::Flush() {
  auto signal = std::make_shared<signal_mutex>();
  std::weak_ptr<signal_mutex> weak = signal;
  if (!worker_.Post([this, weak] {
        WriteOut();
        if (auto s = weak.lock())
          s->Notify();
      })) {
    // A stopped worker never answers; waiting the full time-out is all a
    // caller could learn, so the wait is still made, as callers rely on it.
  }
  signal->WaitFor(kFlushTimeout);
}

void LoggerImpl::UnitializeLogger() {
  {
    base::MutexLock guard(lock_);
    pre_interceptors_.clear();
    has_pre_interceptors_.store(false, std::memory_order_release);
  }
  worker_.Stop();
  Close();
}

void LoggerImpl::CompleteRecord(LogThread::Item& item, std::string& file, std::string& function) {
  LogInfo& record = item.record;
  if (item.site_file) {
    file.assign(item.site_file);
    function.assign(item.site_function);
    record.file.swap(file);
    record.function.swap(function);
    item.site_file = nullptr;
    item.site_function = nullptr;
  }
  if (item.thread_number) {
    record.thread_id.clear();
    AppendLogDecimal(record.thread_id, static_cast<unsigned long long>(item.thread_number));
    record.level_name.assign(LevelName(record.level));
    item.thread_number = 0;
  }
}

void LoggerImpl::ProcessItem(LogThread::Item& item) {
  // The site's texts are lent from the worker's own strings for the time the
  // record is handled, so the cached records keep no copies of them.
  bool lent = item.site_file != nullptr;
  CompleteRecord(item, site_file_, site_function_);
  ProcessRecord(item.record);
  if (lent) {
    item.record.file.swap(site_file_);
    item.record.function.swap(site_function_);
  }
}

void LoggerImpl::ProcessRecord(LogInfo& record) {
  // No open file (no directory, or it could not be opened): dropped unseen.
  if (!file_)
    return;
  std::string output;
  for (auto& interceptor : process_interceptors_) {
    if (interceptor(record, output))
      return;
  }
  // The line is built in a string the worker keeps, so its buffer is reused.
  line_.clear();
  if (!output.empty())
    line_ = std::move(output);
  else
    AppendLogLine(record, line_);
  if (request_.printf)
    Echo(record, line_);

  ReopenIfNeeded();
  bool full;
  if (cache_ && AppendToCache(line_)) {
    full = cache_->OccupiedSize() > cache_->WriteOutThreshold();
  } else {
    buffer_ += line_;
    full = buffer_.size() > buffer_limit_.load();
  }
  if (file_ && (record.level == kLogFault || full))
    WriteOut();
}

void LoggerImpl::Echo(const LogInfo& record, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  xqt::platform::WriteDebugOutput(record.file + "(" + std::to_string(record.line) + "): " + line);
}

void LoggerImpl::ApplyLogDir(const std::string& dir) {
  // SetLogDir has already told the callers; here the files follow.
  request_.log_dir = dir;
  cached_hour_ = -1;
  Close();
  Open(CurrentLogFilePath());
}

std::string LoggerImpl::MakeLogFileName(const std::tm& time) const {
  return request_.prefix + "_" + FormatLogFileName(time) + ".log";
}

const std::string& LoggerImpl::CurrentLogFilePath() {
  uint64_t seconds = util::time::GetTimestamp();
  // UTC+8 hours start on UTC hour boundaries, so the hour index alone tells
  // when the name changes; formatting is done once per hour.
  int64_t hour = (static_cast<int64_t>(seconds) + kBeijingOffsetSeconds) / 3600;
  if (hour != cached_hour_) {
    cached_path_ = util::file::MakeFilePath(request_.log_dir,
                                            MakeLogFileName(util::time::MakeBeijingTime(seconds)));
    cached_hour_ = hour;
  }
  return cached_path_;
}

void LoggerImpl::ReopenIfNeeded() {
  const std::string& path = CurrentLogFilePath();
  if (current_path_.empty() || current_path_ != path) {
    Close();
    if (!file_)
      Open(path);
  }
}

void LoggerImpl::Open(const std::string& path) {
  if (request_.log_dir.empty() || file_)
    return;
  current_path_ = path;
  if (!util::stringhelp::IsValidUtf8(path))
    return;
  int error = 0;
  file_ = xqt::platform::OpenAppendDenyWriters(path, &error);
  if (!file_)
    ReportRefusedName(path, error, refused_log_path_);
  if (file_ && request_.use_mmap_cache)
    OpenCache();
}

void LoggerImpl::ReportRefusedName(const std::string& path, int error, std::string& last) {
  if (error != UV_ELOOP && error != UV_EINVAL)
    return;
  // Once per name: every later record would otherwise repeat it.
  if (path == last)
    return;
  last = path;
  XQT_LOG(3) << "log file name is a symbolic link or not a regular file, not used: " << path;
}

void LoggerImpl::WriteOut() {
  if (!file_)
    return;
  if (cache_) {
    WriteOutCache();
    return;
  }
  std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
  buffer_.clear();
  std::fflush(file_);
}

void LoggerImpl::Close() {
  if (file_) {
    WriteOut();
    std::fclose(file_);
    file_ = nullptr;
  }
  if (cache_) {
    cache_->Close();
    cache_.reset();
  }
  buffer_.clear();
}

}  // namespace base::log
