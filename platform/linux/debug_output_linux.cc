/*
 * Sends debug text to an installed sink, or otherwise to stderr when a debugger traces the
 * process. Tracing is read from /proc/self/status, where a TracerPid of 0 means no tracer.
 */
#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/bounded_file.h"

namespace xqt::platform {
namespace {

std::atomic<DebugOutputSink> g_sink{nullptr};

}  // namespace

std::optional<long> ParseTracerPid(const std::string& status) {
  const std::string label = "TracerPid:";
  size_t at = 0;
  while (at < status.size()) {
    size_t end = status.find('\n', at);
    if (end == std::string::npos)
      end = status.size();
    // The position is always the start of a line, so the label is not matched in the middle of
    // one.
    if (status.compare(at, label.size(), label) == 0) {
      std::string rest = status.substr(at + label.size(), end - at - label.size());
      size_t digits = rest.find_first_not_of(" \t");
      if (digits == std::string::npos)
        return std::nullopt;
      rest = rest.substr(digits);
      // "TracerPid:\t1234" gives 1234, while "12x" gives nullopt. Ten digits at most also keep
      // strtol in range where long has 64 bits.
      if (rest.size() > 10 || rest.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      return std::strtol(rest.c_str(), nullptr, 10);
    }
    at = end + 1;
  }
  return std::nullopt;
}

bool IsDebuggerAttached() {
  std::optional<std::string> status = ReadBoundedFile("/proc/self/status", kMaxProcessStatusSize);
  // An unreadable status file counts as no debugger.
  if (!status)
    return false;
  std::optional<long> tracer = ParseTracerPid(*status);
  return tracer && *tracer != 0;
}

void WriteDebugOutput(const std::string& text) {
  if (DebugOutputSink sink = g_sink.load(std::memory_order_acquire)) {
    sink(text);
    return;
  }
  // Asking /proc costs a file read; the answer only changes when a debugger
  // attaches, so it is taken once.
  static const bool attached = IsDebuggerAttached();
  if (attached)
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void SetDebugOutputSinkForTesting(DebugOutputSink sink) {
  g_sink.store(sink, std::memory_order_release);
}

}  // namespace xqt::platform
