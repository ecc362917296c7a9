// Call stacks of the threads of this process, and the names and source
// lines behind their addresses.
#ifndef XQT_PLATFORM_THREAD_STACK_H_
#define XQT_PLATFORM_THREAD_STACK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xqt::platform {

// The most frames a capture keeps, innermost first.
extern const size_t kMaxStackFrames;

// Whether `thread_id` is a thread of this process right now (listed under
// /proc/self/task). Any thread.
bool IsThreadOfThisProcess(uint64_t thread_id);

enum class StackCapture {
  kCaptured,
  // Not a thread of this process, or it ended before it was signalled.
  kNoSuchThread,
  // Signalled, but it did not answer within the bound (it blocks the
  // signal, or is stuck in the kernel where signals wait).
  kNotAnswered,
};

// Captures the return addresses of `thread_id`, innermost first, at most
// kMaxStackFrames, into `frames`. Another thread is interrupted by a
// reserved real-time signal and captures its own frames in the handler
// into memory made beforehand; the caller waits at most `wait_ms` for it.
// The calling thread is captured directly. `first_is_exact` tells whether
// frames[0] is the interrupted instruction itself (another thread) rather
// than a return address like the others (the calling thread). One capture
// of another thread runs at a time; concurrent callers queue. Any thread.
StackCapture CaptureThreadStack(uint64_t thread_id,
                                int wait_ms,
                                std::vector<uintptr_t>* frames,
                                bool* first_is_exact);

// Whether `process_id` is a running process this one may look at.
bool IsProcessListed(int process_id);
// Whether `thread_id` is a thread of `process_id` (/proc/<pid>/task).
bool IsThreadOfProcess(int process_id, uint64_t thread_id);

// What is known of one code address.
struct FrameSymbol {
  std::string name;           // demangled; empty when no symbol covers it
  uint64_t displacement = 0;  // address - symbol start; 0 without a symbol
  std::string file;           // source file; empty without line information
  int line = 0;
};

// Resolves addresses through the DWARF and symbol tables of the modules
// loaded in this process, falling back to the dynamic linker's table of
// exported names. What a module's tables hold is read once and kept for the
// life of the process; each resolver refreshes the list of loaded modules.
// Resolvers exclude each other: a second one waits until the first is
// destroyed. Any thread.
class FrameResolver {
 public:
  FrameResolver();
  ~FrameResolver();
  FrameResolver(const FrameResolver&) = delete;
  FrameResolver& operator=(const FrameResolver&) = delete;

  // `is_return_address`: the address follows a call, so the source line is
  // looked up at the call itself (one byte before).
  FrameSymbol Resolve(uintptr_t address, bool is_return_address);

 private:
  struct Session;
  std::unique_ptr<Session> session_;
};

// One frame of another process, with what its modules say of it.
struct ResolvedFrame {
  uintptr_t address = 0;
  FrameSymbol symbol;
};

// The frames of thread `thread_id` of another process, innermost first, at
// most kMaxStackFrames, resolved through that process's modules. The
// thread is stopped through ptrace only while its stack is walked; names
// and lines are looked up after it runs again. kNoSuchThread when it is no
// thread of that process; kNotAnswered when it cannot be attached (no
// permission, or another tracer holds it). Any thread.
StackCapture CaptureProcessThreadStack(int process_id,
                                       uint64_t thread_id,
                                       std::vector<ResolvedFrame>* frames);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_THREAD_STACK_H_
