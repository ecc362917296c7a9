/*
 * Gives the process one shared logger and free functions that forward to it. Each of them reaches
 * the logger through ProcessLogger(), so whichever runs first creates it. The two printing
 * functions drop levels outside kLogFault to kLogDebug before the logger sees them.
 */
#include "common/log/process_logger.h"

#include <memory>
#include <utility>

#include "xqt/log/logger.h"
#include "xqt/log/logging.h"

namespace base::log {
namespace {

LoggerImpl* MakeProcessLogger() {
  auto request = std::make_unique<Logger::Request>();
  request->prefix = "xqt";
  // Never destroyed: log calls may come from any thread until the process
  // is gone, including from destructors of other globals.
  return new LoggerImpl(std::move(request));
}

}  // namespace

LoggerImpl& ProcessLogger() {
  // A function-local static is initialized once even when several threads make the first call
  // together; the others wait. Being a plain pointer, it has no destructor to run at exit.
  static LoggerImpl* const logger = MakeProcessLogger();
  return *logger;
}

int GetLogLevel() {
  return ProcessLogger().GetLogLevel();
}

void PrintLog(const char* file,
              int line,
              const char* function,
              int level,
              const std::string& message) {
  LoggerImpl& logger = ProcessLogger();
  if (level < kLogFault || level > kLogDebug)
    return;
  logger.PrintLog(file, line, function, level, message);
}

void PrintLogRecord(LogThread::ItemPtr item) {
  LoggerImpl& logger = ProcessLogger();
  // Read while the item is still held here; the move below gives it away.
  int level = item->record.level;
  if (level < kLogFault || level > kLogDebug)
    return;
  logger.PrintRecord(std::move(item));
}

void AddLogPreInterceptorFunction(PreInterceptor interceptor) {
  ProcessLogger().AddLogPreInterceptorFunction(std::move(interceptor));
}

void AddLogProcessInterceptorFunction(ProcessInterceptor interceptor) {
  ProcessLogger().AddLogProcessInterceptorFunction(std::move(interceptor));
}

void Flush() {
  ProcessLogger().Flush();
}

// Returned by value, so a later SetLogDir does not change the string a caller holds.
std::string GetLogDir() {
  return ProcessLogger().LogDirCopy();
}

void SetLogBufferSize(unsigned int size) {
  ProcessLogger().SetLogBufferSize(size);
}

void SetLogDir(const char* dir) {
  ProcessLogger().SetLogDir(dir);
}

void SetLogLevel(int level) {
  ProcessLogger().SetLogLevel(level);
}

void SetLogPrefix(const char* prefix) {
  ProcessLogger().SetLogPrefix(prefix);
}

void SetLogPrintf(bool on) {
  ProcessLogger().SetLogPrintf(on);
}

void SetUseMMapCache(bool on) {
  ProcessLogger().SetUseMMapCache(on);
}

void UnitializeLogger() {
  ProcessLogger().UnitializeLogger();
}

}  // namespace base::log
