#include "tests/support/log_lines.h"

namespace xqt::testing {

std::vector<std::string> LogLines(const LogCapture& log) {
  std::vector<std::string> lines;
  std::vector<std::string> messages = log.Messages();
  std::vector<int> levels = log.Levels();
  for (size_t i = 0; i < messages.size() && i < levels.size(); ++i)
    lines.push_back(std::to_string(levels[i]) + " " + messages[i]);
  return lines;
}

std::vector<std::string> LogLinesContaining(const LogCapture& log, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : LogLines(log)) {
    if (line.find(part, line.find(' ') + 1) != std::string::npos)
      found.push_back(line);
  }
  return found;
}

}  // namespace xqt::testing
