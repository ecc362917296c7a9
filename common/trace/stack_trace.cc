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

std::string LocalTimeText() {
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char text[64] = {};
  strftime(text, sizeof(text), " %Y-%m-%d %H:%M:%S ", &local);
  return text;
}

std::string FrameLines(const std::vector<uintptr_t>& frames, bool first_is_exact) {
  xqt::platform::FrameResolver resolver;
  std::ostringstream out;
  for (size_t i = 0; i < frames.size(); ++i) {
    xqt::platform::FrameSymbol symbol = resolver.Resolve(frames[i], i > 0 || !first_is_exact);
    out << i << " " << (symbol.name.empty() ? "(No symbol)" : symbol.name) << " [0x" << std::hex
        << frames[i] << std::dec << "+" << symbol.displacement << "]";
    if (!symbol.file.empty())
      out << " (" << symbol.file << ":" << symbol.line << ")";
    out << "\n";
  }
  return out.str();
}

}  // namespace

void TraceThreadStack(unsigned int process_id,
                      unsigned int thread_id,
                      const std::string& file_path,
                      const std::string& label) {
  uint64_t started = util::time::GetTickTimestampMsec();
  // Only this process's own threads can be made to copy their frames.
  if (static_cast<int>(process_id) != xqt::platform::CurrentProcessId()) {
    XQT_LOG(3) << "open process failed:" << process_id;
    return;
  }
  std::vector<uintptr_t> frames;
  bool first_is_exact = false;
  xqt::platform::StackCapture capture =
      xqt::platform::CaptureThreadStack(thread_id, kAnswerWaitMs, &frames, &first_is_exact);
  if (capture == xqt::platform::StackCapture::kNoSuchThread) {
    XQT_LOG(3) << "open thread failed:" << thread_id;
    return;
  }
  if (capture != xqt::platform::StackCapture::kCaptured || frames.empty())
    return;
  std::string lines = FrameLines(frames, first_is_exact);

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
