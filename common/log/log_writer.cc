#include <utility>

#include "common/log/process_logger.h"
#include "xqt/log/logging.h"

namespace base::log {
namespace {

const char* const kLevelNames[] = {
    nullptr, "fault", "critical_error", "error", "warning", "critical", "info", "debug",
};

// Each thread's reusable stream, and whether a writer holds it.
struct ThreadStream {
  std::ostringstream stream;
  bool in_use = false;
};

ThreadStream& CurrentThreadStream() {
  static thread_local ThreadStream stream;
  return stream;
}

void ResetStream(std::ostringstream& stream) {
  stream.str(std::string());
  stream.clear();
  stream.flags(std::ios_base::skipws | std::ios_base::dec);
  stream.precision(6);
  stream.width(0);
  stream.fill(' ');
}

}  // namespace

const char* LevelName(int level) {
  if (level < kLogFault || level > kLogDebug)
    return nullptr;
  return kLevelNames[level];
}

__logwriter::__logwriter(int level, const char* file, int line, const char* function,
                         PrintFunction print)
    : file_(file ? file : ""),
      function_(function ? function : ""),
      level_(level),
      line_(line),
      print_(std::move(print)) {
  ThreadStream& shared = CurrentThreadStream();
  if (shared.in_use) {
    stream_ = new std::ostringstream();
    owns_stream_ = true;
  } else {
    shared.in_use = true;
    stream_ = &shared.stream;
    owns_stream_ = false;
  }
}

__logwriter::~__logwriter() {
  if (print_) {
    std::string text = stream_->str();
    // The process-wide logger takes the text by value, saving a copy.
    auto* target = print_.target<void (*)(const char*, int, const char*, int,
                                          const std::string&)>();
    if (target && *target == &base::log::PrintLog) {
      if (level_ >= kLogFault && level_ <= kLogDebug)
        ProcessLogger().PrintLogMessage(file_.c_str(), line_, function_.c_str(), level_,
                                        std::move(text));
    } else {
      print_(file_.c_str(), line_, function_.c_str(), level_, text);
    }
  }
  if (owns_stream_) {
    delete stream_;
  } else {
    ResetStream(*stream_);
    CurrentThreadStream().in_use = false;
  }
}

std::ostream& __logwriter::stream() {
  return *stream_;
}

__logwriter& __logwriter::operator<<(const char* text) {
  if (text)
    *stream_ << text;
  else
    *stream_ << "nullptr";
  return *this;
}

__logwriter& __logwriter::operator<<(const std::string& text) {
  *stream_ << text;
  return *this;
}

__logwriter& __logwriter::operator<<(std::nullptr_t) {
  *stream_ << "nullptr";
  return *this;
}

__logwriter& __logwriter::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  *stream_ << manipulator;
  return *this;
}

__logwriter& __logwriter::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  *stream_ << manipulator;
  return *this;
}

__logwriter& __logwriter::WritePointer(const void* pointer) {
  if (!pointer) {
    *stream_ << "nullptr";
    return *this;
  }
  std::ios_base::fmtflags flags = stream_->flags();
  *stream_ << pointer;
  stream_->flags(flags);
  return *this;
}

}  // namespace base::log
