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

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_LOG_LINES_H_
