#include "common/log/log_line.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "platform/clock.h"
#include "platform/process.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"
#include "xqt/utils/time_utils.h"

namespace base::log {
namespace {

constexpr size_t kSourceColumnWidth = 30;
constexpr size_t kSourceHead = 3;
constexpr size_t kSourceTail = 24;

void AppendPadded(std::string& out, const std::string& text, size_t width) {
  out += text;
  if (text.size() < width)
    out.append(width - text.size(), ' ');
}

}  // namespace

namespace {

// Appends the time column (23 characters).
void AppendLogTime(std::string& out) {
  int64_t now_ms = xqt::platform::WallClockMs();
  uint64_t seconds = static_cast<uint64_t>(now_ms / 1000);
  unsigned millis = static_cast<unsigned>(now_ms % 1000);
  // Lines come in bursts within one second: the calendar part is reused.
  static thread_local uint64_t cached_seconds = UINT64_MAX;
  static thread_local char cached[24];
  static thread_local size_t cached_size = 0;
  if (seconds != cached_seconds) {
    std::tm t = util::time::MakeBeijingTime(seconds);
    int n = std::snprintf(cached, sizeof(cached), "%.4d/%.2d/%.2d %.2d:%.2d:%.2d", t.tm_year,
                          t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    cached_size = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof(cached) - 1);
    cached_seconds = seconds;
  }
  char millis_text[4] = {'.', static_cast<char>('0' + millis / 100),
                         static_cast<char>('0' + millis / 10 % 10),
                         static_cast<char>('0' + millis % 10)};
  out.append(cached, cached_size);
  out.append(millis_text, sizeof(millis_text));
}

// The file-name part of `file`, remembered for the file last asked about:
// a burst of lines mostly comes from a few call sites.
const std::string& FileNameOf(const std::string& file) {
  static thread_local std::string last_file;
  static thread_local std::string last_name;
  static thread_local bool known = false;
  if (!known || file != last_file) {
    if (!util::file::GetFileFullName(file, last_name))
      last_name = file;
    last_file = file;
    known = true;
  }
  return last_name;
}

// Appends the source-position column (exactly 30 characters).
void AppendLogSrcPath(std::string& out, const std::string& file, int line) {
  const std::string& name = FileNameOf(file);
  char digits[16];
  digits[0] = ':';
  size_t digit_count =
      static_cast<size_t>(std::to_chars(digits + 1, digits + sizeof(digits), line).ptr - digits);
  size_t size = name.size() + digit_count;
  if (size <= kSourceColumnWidth) {
    out += name;
    out.append(digits, digit_count);
    out.append(kSourceColumnWidth - size, ' ');
    return;
  }
  // Head and tail of name + ":" + line around "...".
  auto at = [&](size_t i) { return i < name.size() ? name[i] : digits[i - name.size()]; };
  for (size_t i = 0; i < kSourceHead; ++i)
    out += at(i);
  out += "...";
  for (size_t i = size - kSourceTail; i < size; ++i)
    out += at(i);
}

const std::string& ProcessIdText() {
  static const std::string id = std::to_string(xqt::platform::CurrentProcessId());
  return id;
}

}  // namespace

std::string GenerateLogTime() {
  std::string text;
  AppendLogTime(text);
  return text;
}

std::string GenerateLogSrcPath(const std::string& file, int line) {
  std::string text;
  AppendLogSrcPath(text, file, line);
  return text;
}

std::string GenerateLogProcessId() {
  return ProcessIdText();
}

void AppendLogLine(const LogInfo& record, std::string& out) {
  out.reserve(out.size() + 100 + record.message.size());
  // The line is appended in place: the worker formats every record, so it
  // builds no column texts of its own.
  size_t time_start = out.size();
  AppendLogTime(out);
  if (out.size() - time_start < 23)
    out.append(23 - (out.size() - time_start), ' ');
  out += '|';
  AppendPadded(out, record.level_name, 8);
  out += '|';
  AppendPadded(out, ProcessIdText(), 8);
  out += '|';
  AppendPadded(out, record.thread_id, 8);
  out += '|';
  AppendLogSrcPath(out, record.file, record.line);
  out += '|';
  AppendPadded(out, record.function, 10);
  out += '|';
  out += record.message;
  out += '\n';
}

}  // namespace base::log
