/*
 * Builds one log message per writer object and hands it on when the writer is destroyed. A
 * constructor borrows a record from the thread's cache and takes over its strings; insertions
 * append to the message; the destructor swaps the texts back and queues the record or calls the
 * print function. An ostream is set up only when formatting needs one, and it writes into the same
 * string as the direct appends, so both keep their order. Writers on one thread share that stream,
 * and a nested writer gets its own.
 */
#include <charconv>
#include <streambuf>
#include <utility>

#include "common/log/log_thread.h"
#include "common/log/process_logger.h"
#include "xqt/log/logging.h"

namespace base::log {
namespace {

// Indexed by level, so the order must match the level values; entry 0 is the answer for a level
// out of range.
const char* const kLevelNames[] = {
    "", "fault", "critical_error", "error", "warning", "critical", "info", "debug",
};

// Writes straight into a string, so the finished text can be moved out.
class StringAppendBuf : public std::streambuf {
 public:
  void Target(std::string* text) { text_ = text; }

 protected:
  // No put area is ever set, so nothing is held back here and direct appends to the string can be
  // mixed with stream output.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      text_->push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_->append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::string* text_ = nullptr;
};

struct WriterStream {
  // `buffer` must stay declared before `stream`: it is constructed first and destroyed last.
  WriterStream() : stream(&buffer) {}
  StringAppendBuf buffer;
  std::ostream stream;
};

// The stream this thread's writers share, and whether one holds it.
struct ThreadStream {
  WriterStream writer;
  bool in_use = false;
};

ThreadStream& CurrentThreadStream() {
  static thread_local ThreadStream stream;
  return stream;
}

// Without this, a std::hex or std::setfill left by one message would change the next one on this
// thread.
void ResetFormat(std::ostream& stream) {
  stream.clear();
  stream.flags(std::ios_base::skipws | std::ios_base::dec);
  stream.precision(6);
  stream.width(0);
  stream.fill(' ');
}

template <typename Int>
void AppendDecimal(std::string& text, Int value) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the conversion
  // cannot run out of room. to_chars writes no terminator, hence the end pointer.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof(digits), value);
  text.append(digits, result.ptr);
}

}  // namespace

const char* LevelName(int level) {
  if (level < kLogFault || level > kLogDebug)
    return kLevelNames[0];
  return kLevelNames[level];
}

void AppendLogDecimal(std::string& text, long long value) {
  AppendDecimal(text, value);
}

void AppendLogDecimal(std::string& text, unsigned long long value) {
  AppendDecimal(text, value);
}

__logwriter::__logwriter(int level,
                         const char* file,
                         int line,
                         const char* function,
                         PrintFunction print)
    : level_(level), line_(line), print_(std::move(print)) {
  // The texts are borrowed from a record of this thread's cache, so their
  // capacity is reused from the last call.
  LogThread::Item* item = LogThread::NewRecord().release();
  // Owned through a raw pointer until the destructor wraps it again.
  record_ = item;
  LogInfo& record = item->record;
  file_.swap(record.file);
  function_.swap(record.function);
  text_.swap(record.message);
  file_.assign(file ? file : "");
  function_.assign(function ? function : "");
}

// The site's pointers are kept, not copied, so they must outlive the queued record. A null becomes
// "" because CompleteRecord takes a null `site_file` to mean the texts are already filled.
__logwriter::__logwriter(int level, const CallSite& site)
    : site_file_(site.file ? site.file : ""),
      site_function_(site.function ? site.function : ""),
      level_(level),
      line_(site.line),
      to_process_logger_(true) {
  // Only the message is built here; the worker fills the file and function
  // from the literals.
  LogThread::Item* item = LogThread::NewRecord().release();
  record_ = item;
  text_.swap(item->record.message);
}

__logwriter::~__logwriter() {
  LogThread::ItemPtr item(static_cast<LogThread::Item*>(record_));
  LogInfo& record = item->record;
  if (to_process_logger_) {
    record.message.swap(text_);
    record.line = line_;
    record.level = level_;
    item->site_file = site_file_;
    item->site_function = site_function_;
    PrintLogRecord(std::move(item));
  } else if (print_) {
    // The process-wide logger, the usual target of writers made with a
    // print function, takes the record itself: the texts built here are
    // queued as they are.
    using Plain = void (*)(const char*, int, const char*, int, const std::string&);
    // Null unless `print_` holds exactly this function pointer type; a lambda that calls PrintLog
    // is therefore called like any other function.
    const Plain* target = print_.target<Plain>();
    if (target && *target == &base::log::PrintLog) {
      record.file.swap(file_);
      record.function.swap(function_);
      record.message.swap(text_);
      record.line = line_;
      record.level = level_;
      PrintLogRecord(std::move(item));
    } else {
      print_(file_.c_str(), line_, function_.c_str(), level_, text_);
    }
  }
  if (item && !to_process_logger_) {
    // Not queued: the texts go back with the record to this thread's cache.
    record.file.swap(file_);
    record.function.swap(function_);
    record.message.swap(text_);
  }
  if (!stream_)
    return;
  if (owned_stream_) {
    delete static_cast<WriterStream*>(owned_stream_);
  } else {
    // Released only after printing, so a print function that logs while this writer holds the
    // stream gets a separate one.
    ResetFormat(*stream_);
    CurrentThreadStream().in_use = false;
  }
}

// If a value's operator<< logs while being written here, the inner writer finds `in_use` set and
// allocates its own stream, leaving this one's target and format alone.
std::ostream& __logwriter::stream() {
  if (!stream_) {
    ThreadStream& shared = CurrentThreadStream();
    WriterStream* writer;
    if (shared.in_use) {
      writer = new WriterStream();
      owned_stream_ = writer;
    } else {
      shared.in_use = true;
      writer = &shared.writer;
    }
    writer->buffer.Target(&text_);
    stream_ = &writer->stream;
  }
  return *stream_;
}

// Precision and fill are not compared: neither alters an integer printed with width 0.
bool __logwriter::HasDefaultFormat() {
  if (!stream_)
    return true;
  return stream_->flags() == (std::ios_base::skipws | std::ios_base::dec) && stream_->width() == 0;
}

// With std::setw(8) pending, "abc" gains five fill characters; the insertion resets the width to
// 0, so the next text is appended directly.
__logwriter& __logwriter::WriteText(const char* text, size_t size) {
  if (stream_ && stream_->width() != 0)
    *stream_ << std::string(text, size);  // a pending std::setw applies
  else
    text_.append(text, size);
  return *this;
}

__logwriter& __logwriter::operator<<(const char* text) {
  if (!text)
    text = "nullptr";
  return WriteText(text, std::char_traits<char>::length(text));
}

__logwriter& __logwriter::operator<<(const std::string& text) {
  return WriteText(text.data(), text.size());
}

__logwriter& __logwriter::operator<<(std::nullptr_t) {
  return WriteText("nullptr", 7);
}

__logwriter& __logwriter::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  stream() << manipulator;
  return *this;
}

__logwriter& __logwriter::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  stream() << manipulator;
  return *this;
}

__logwriter& __logwriter::WritePointer(const void* pointer) {
  if (!pointer)
    return WriteText("nullptr", 7);
  // Restored afterwards, so flags changed while printing the address do not reach later values.
  std::ios_base::fmtflags flags = stream().flags();
  *stream_ << pointer;
  stream_->flags(flags);
  return *this;
}

}  // namespace base::log
