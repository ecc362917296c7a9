/*
 * Appends a readable dump of one thread's stack to a file. TraceThreadStack picks the capture by
 * process id: a thread of this process is captured in place and its addresses resolved here, while
 * one of another process comes back already resolved. Both ways share the same line format and
 * return an empty text on failure, in which case the file is not touched.
 */
#include "xqt/trace/stack_trace.h"

#include <time.h>

#include <cstdint>
#include <ios>
#include <sstream>
#include <vector>

#include "platform/process.h"
#include "platform/thread_stack.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"
#include "xqt/utils/time_utils.h"

namespace base::trace {
namespace {

// How long another thread has to answer the capture signal.
constexpr int kAnswerWaitMs = 1000;

// Uses localtime_r, since localtime fills a buffer shared by all threads. The spaces at both ends
// set the time off from the label and the words after it; with a four-digit year the text takes 21
// characters of the 64.
std::string LocalTimeText() {
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char text[64] = {};
  strftime(text, sizeof(text), " %Y-%m-%d %H:%M:%S ", &local);
  return text;
}

void WriteFrameLine(std::ostream& out,
                    size_t index,
                    uintptr_t address,
                    const xqt::platform::FrameSymbol& symbol) {
  out << index << " " << (symbol.name.empty() ? "(No symbol)" : symbol.name) << " [0x" << std::hex
      << address << std::dec << "+" << symbol.displacement << "]";
  if (!symbol.file.empty())
    out << " (" << symbol.file << ":" << symbol.line << ")";
  out << "\n";
}

// The frame lines of a thread of this process; empty when it could not be
// captured (after logging when it is no thread of ours).
std::string OwnProcessLines(unsigned int thread_id) {
  std::vector<uintptr_t> frames;
  bool first_is_exact = false;
  xqt::platform::StackCapture capture =
      xqt::platform::CaptureThreadStack(thread_id, kAnswerWaitMs, &frames, &first_is_exact);
  if (capture == xqt::platform::StackCapture::kNoSuchThread)
    XQT_LOG(3) << "open thread failed:" << thread_id;
  // Other failures, such as no answer in time, give an empty text without a log line here.
  if (capture != xqt::platform::StackCapture::kCaptured)
    return std::string();
  xqt::platform::FrameResolver resolver;
  std::ostringstream out;
  // Frames above the first hold return addresses, which point just past the call. The flag is
  // false only for frame 0, and only when its address is exact.
  for (size_t i = 0; i < frames.size(); ++i)
    WriteFrameLine(out, i, frames[i], resolver.Resolve(frames[i], i > 0 || !first_is_exact));
  return out.str();
}

// The same for another process, whose thread is stopped through ptrace
// while its stack is walked.
std::string OtherProcessLines(unsigned int process_id, unsigned int thread_id) {
  // Asked first, so that a missing process is logged as such and not as a missing thread.
  if (!xqt::platform::IsProcessListed(static_cast<int>(process_id))) {
    XQT_LOG(3) << "open process failed:" << process_id;
    return std::string();
  }
  std::vector<xqt::platform::ResolvedFrame> frames;
  xqt::platform::StackCapture capture =
      xqt::platform::CaptureProcessThreadStack(static_cast<int>(process_id), thread_id, &frames);
  if (capture == xqt::platform::StackCapture::kNoSuchThread)
    XQT_LOG(3) << "open thread failed:" << thread_id;
  if (capture != xqt::platform::StackCapture::kCaptured)
    return std::string();
  std::ostringstream out;
  // No FrameResolver here: the addresses belong to the other process's mappings, and the capture
  // delivers their symbols with them.
  for (size_t i = 0; i < frames.size(); ++i)
    WriteFrameLine(out, i, frames[i].address, frames[i].symbol);
  return out.str();
}

}  // namespace

void TraceThreadStack(unsigned int process_id,
                      unsigned int thread_id,
                      const std::string& file_path,
                      const std::string& label) {
  // Taken before the capture, so the cost printed at the end covers capturing, resolving and
  // opening the file.
  uint64_t started = util::time::GetTickTimestampMsec();
  std::string lines = static_cast<int>(process_id) == xqt::platform::CurrentProcessId()
                          ? OwnProcessLines(thread_id)
                          : OtherProcessLines(process_id, thread_id);
  if (lines.empty())
    return;

  // Append mode keeps earlier dumps, so repeated calls build up one log.
  std::ofstream file = util::file::CreateOfStream(file_path, std::ios_base::app);
  if (!file)
    return;
  file << "Thread:" << label << LocalTimeText() << "Stack Frames:>>>>>>>>>>>>>>>>>>\n"
       << lines << "\n"
       << std::string(36, '=') << "Print Thread Stack total cost "
       << (util::time::GetTickTimestampMsec() - started) << " ms."
       << "\n\n\n";
}

}  // namespace base::trace
