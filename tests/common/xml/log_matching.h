// Captured log records that mention a text, as "level message".
#ifndef XQT_TESTS_COMMON_XML_LOG_MATCHING_H_
#define XQT_TESTS_COMMON_XML_LOG_MATCHING_H_

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace xqt::testing {

// Pairs the capture's messages and levels by index and keeps the matches in their captured order;
// the search is case-sensitive, and an empty part matches every pair.
inline std::vector<std::string> Matching(const LogCapture& log, const std::string& part) {
  std::vector<std::string> found;
  std::vector<std::string> messages = log.Messages();
  std::vector<int> levels = log.Levels();
  // The two lists come from separate calls, so stopping at the shorter one keeps both indexes in
  // range.
  for (size_t i = 0; i < messages.size() && i < levels.size(); ++i) {
    if (messages[i].find(part) != std::string::npos)
      found.push_back(std::to_string(levels[i]) + " " + messages[i]);
  }
  return found;
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_COMMON_XML_LOG_MATCHING_H_
