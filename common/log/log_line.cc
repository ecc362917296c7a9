#include "common/log/log_line.h"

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

std::string GenerateLogTime() {
  int64_t now_ms = xqt::platform::WallClockMs();
  uint64_t seconds = static_cast<uint64_t>(now_ms / 1000);
  unsigned millis = static_cast<unsigned>(now_ms % 1000);
  // Lines come in bursts within one second: the calendar part is reused.
  static thread_local uint64_t cached_seconds = UINT64_MAX;
  static thread_local char cached[24];
  if (seconds != cached_seconds) {
    std::tm t = util::time::MakeBeijingTime(seconds);
    std::snprintf(cached, sizeof(cached), "%.4d/%.2d/%.2d %.2d:%.2d:%.2d", t.tm_year, t.tm_mon,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    cached_seconds = seconds;
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%s.%.3u", cached, millis);
  return text;
}

std::string GenerateLogSrcPath(const std::string& file, int line) {
  std::string name;
  if (!util::file::GetFileFullName(file, name))
    name = file;
  std::string position = name + ":" + std::to_string(line);
  if (position.size() > kSourceColumnWidth) {
    return position.substr(0, kSourceHead) + "..." + position.substr(position.size() - kSourceTail);
  }
  position.append(kSourceColumnWidth - position.size(), ' ');
  return position;
}

std::string GenerateLogProcessId() {
  static const std::string id = std::to_string(xqt::platform::CurrentProcessId());
  return id;
}

void AppendLogLine(const LogInfo& record, std::string& out) {
  out.reserve(out.size() + 100 + record.message.size());
  AppendPadded(out, GenerateLogTime(), 23);
  out += '|';
  AppendPadded(out, record.level_name, 8);
  out += '|';
  AppendPadded(out, GenerateLogProcessId(), 8);
  out += '|';
  AppendPadded(out, record.thread_id, 8);
  out += '|';
  out += GenerateLogSrcPath(record.file, record.line);
  out += '|';
  AppendPadded(out, record.function, 10);
  out += '|';
  out += record.message;
  out += '\n';
}

}  // namespace base::log
