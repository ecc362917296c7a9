// Writing the call stack of a thread to a text file, for example to
// document a thread that hangs.
#ifndef XQT_TRACE_STACK_TRACE_H_
#define XQT_TRACE_STACK_TRACE_H_

#include <string>

#include "xqt/export.h"

namespace base::trace {

// Appends one block to the file at `file_path` (UTF-8): a header
// "Thread:" + label + " YYYY-mm-dd HH:MM:SS " (local time) +
// "Stack Frames:>>>>>>>>>>>>>>>>>>\n", then one line per frame, innermost
// first and at most 64,
//   <index> <name or "(No symbol)"> [0x<address hex>+<displacement>]
// followed by " (<file>:<line>)" when the source line is known, then "\n",
// 36 "=", "Print Thread Stack total cost <ms> ms." and "\n\n\n".
//
// `process_id` and `thread_id` are kernel ids; the calling thread itself
// may be given. Another thread of this process is interrupted only while it
// copies its own frames; one of another process is stopped through ptrace
// only while its stack is walked (this process needs the right to trace
// it). A thread that does not answer within a second, or cannot be
// attached, counts as one that could not be suspended: nothing is written.
// A process id that names no process logs level 3 "open process failed:"
// and the id, a thread that is not one of that process's logs level 3
// "open thread failed:" and the id; neither writes. A file that cannot be
// opened is left alone silently. Any thread.
XQT_EXPORT void TraceThreadStack(unsigned int process_id,
                                 unsigned int thread_id,
                                 const std::string& file_path,
                                 const std::string& label);

}  // namespace base::trace

#endif  // XQT_TRACE_STACK_TRACE_H_
