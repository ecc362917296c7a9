// Captured log records as "level message" texts.
#ifndef XQT_TESTS_SUPPORT_LOG_LINES_H_
#define XQT_TESTS_SUPPORT_LOG_LINES_H_

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace xqt::testing {

// Every captured record, in order, as "level message".
std::vector<std::string> LogLines(const LogCapture& log);

// The records whose message contains `part`, in order, as "level message".
std::vector<std::string> LogLinesContaining(const LogCapture& log, const std::string& part);

// Written log lines (the file's text) whose messages are "t<thread>#<index>",
// as many threads logging in turn write them: `counts` holds, per thread,
// how many lines came in order from index 0; `fault` names the first line
// out of order, of an unknown thread or with another message (those in
// `skip` aside), empty when there is none.
struct ThreadLines {
  std::vector<int> counts;
  std::string fault;
};
ThreadLines CheckThreadLines(const std::string& text,
                             int threads,
                             const std::vector<std::string>& skip = {});

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_LOG_LINES_H_
