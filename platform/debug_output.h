// Text for an attached debugger (the counterpart of a debugger output channel).
#ifndef XQT_PLATFORM_DEBUG_OUTPUT_H_
#define XQT_PLATFORM_DEBUG_OUTPUT_H_

#include <cstddef>
#include <optional>
#include <string>

namespace xqt::platform {

// True when a tracer (a debugger) is attached to this process, from the
// TracerPid line of /proc/self/status. Any thread.
bool IsDebuggerAttached();
// The status file is read up to this size; a longer one counts as
// unreadable (no debugger).
constexpr size_t kMaxProcessStatusSize = 16384;
// The tracer's process id in the text of a status file (0: none); nullopt
// when the line is missing or malformed.
std::optional<long> ParseTracerPid(const std::string& status);

// Sends text to the debugger: to standard error while one is attached,
// nowhere otherwise, or to the sink installed for tests. Any thread.
void WriteDebugOutput(const std::string& text);

using DebugOutputSink = void (*)(const std::string& text);
// Replaces where WriteDebugOutput sends text; null restores the default.
void SetDebugOutputSinkForTesting(DebugOutputSink sink);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_DEBUG_OUTPUT_H_
