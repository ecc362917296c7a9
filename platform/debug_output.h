// Text for an attached debugger (the counterpart of a debugger output channel).
#ifndef XQT_PLATFORM_DEBUG_OUTPUT_H_
#define XQT_PLATFORM_DEBUG_OUTPUT_H_

#include <string>

namespace xqt::platform {

// True when a tracer (a debugger) is attached to this process.
bool IsDebuggerAttached();

// Sends text to the debugger: to standard error while one is attached,
// nowhere otherwise, or to the sink installed for tests. Any thread.
void WriteDebugOutput(const std::string& text);

using DebugOutputSink = void (*)(const std::string& text);
// Replaces where WriteDebugOutput sends text; null restores the default.
void SetDebugOutputSinkForTesting(DebugOutputSink sink);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_DEBUG_OUTPUT_H_
