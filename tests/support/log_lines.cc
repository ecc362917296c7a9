/*
 * Turns captured records into "level message" texts, and checks that each thread's lines in a
 * written log come in order. LogLinesContaining filters what LogLines builds, while
 * CheckThreadLines works on plain text and needs no capture.
 */
#include "tests/support/log_lines.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace xqt::testing {

std::vector<std::string> LogLines(const LogCapture& log) {
  std::vector<std::string> lines;
  std::vector<std::string> messages = log.Messages();
  std::vector<int> levels = log.Levels();
  // Messages and levels come from two separate calls, so a record logged or a Clear between them
  // can leave the lists unequal; the double bound keeps both indexes valid.
  for (size_t i = 0; i < messages.size() && i < levels.size(); ++i)
    lines.push_back(std::to_string(levels[i]) + " " + messages[i]);
  return lines;
}

std::vector<std::string> LogLinesContaining(const LogCapture& log, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : LogLines(log)) {
    // The search starts after the first space, so a `part` of "6" does not match "6 ready" through
    // its level.
    if (line.find(part, line.find(' ') + 1) != std::string::npos)
      found.push_back(line);
  }
  return found;
}

ThreadLines CheckThreadLines(const std::string& text,
                             int threads,
                             const std::vector<std::string>& skip) {
  ThreadLines result;
  result.counts.assign(static_cast<size_t>(threads), 0);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t bar = line.rfind('|');
    const std::string msg = bar == std::string::npos ? line : line.substr(bar + 1);
    if (std::find(skip.begin(), skip.end(), msg) != skip.end())
      continue;
    const size_t hash = msg.find('#');
    // A line of another shape keeps -1 and fails the range test below, before `t` is used as an
    // index.
    int t = -1, i = -1;
    if (msg.size() > 1 && msg[0] == 't' && hash != std::string::npos) {
      t = std::atoi(msg.substr(1, hash - 1).c_str());
      i = std::atoi(msg.substr(hash + 1).c_str());
    }
    // The index must equal the count so far: after t2#0 and t2#1 the count is 2, so t2#2 passes,
    // while t2#3 or a second t2#1 ends the check.
    if (t < 0 || t >= threads || i != result.counts[static_cast<size_t>(t)]) {
      result.fault = "unexpected line: " + line;
      return result;
    }
    ++result.counts[static_cast<size_t>(t)];
  }
  return result;
}

}  // namespace xqt::testing
