#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace xqt::platform {
namespace {

std::atomic<DebugOutputSink> g_sink{nullptr};

}  // namespace

bool IsDebuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 10, "TracerPid:") == 0)
      return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  }
  return false;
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
