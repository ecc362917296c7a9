/*
 * Logs a message under a short function name cut from the compiler's signature text. LogThenFault
 * checks the log level before any string work; ThenImplName then trims the signature and uses
 * FindBinding to put the bound type in place of a literal "<T>".
 */
#include <cstring>
#include <string>

#include "xqt/future.h"
#include "xqt/log/logging.h"

namespace base::future::internal {
namespace {

// The value bound to `name` in a GCC "[with A = x; B = y]" list starting at
// `from`; empty when absent.
std::string FindBinding(const std::string& text, size_t from, const std::string& name) {
  size_t entry = from;
  int depth = 0;
  for (size_t i = from; i <= text.size(); ++i) {
    // The end of the text counts as a ']', so a list cut short outside nested brackets still
    // yields its last entry.
    char c = i < text.size() ? text[i] : ']';
    if (c == '<' || c == '(' || c == '[') {
      // Depth keeps nested brackets from ending an entry: in "T = int [3]; U = char" the ']' after
      // 3 only lowers it, so T gives "int [3]".
      ++depth;
    } else if ((c == '>' || c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (depth == 0 && (c == ';' || c == ']')) {
      std::string item = text.substr(entry, i - entry);
      std::string prefix = name + " = ";
      if (item.compare(0, prefix.size(), prefix) == 0)
        return item.substr(prefix.size());
      if (c == ']')
        break;
      entry = i + 1;
      while (entry < text.size() && text[entry] == ' ')
        ++entry;
    }
  }
  return std::string();
}

// "base::future::FutureBase<int>::ThenImpl" from the compiler's full
// signature of that instance; the full text when it has another shape.
std::string ThenImplName(const char* pretty_function) {
  std::string text(pretty_function ? pretty_function : "");
  static const char kCall[] = "::ThenImpl(";
  size_t call = text.find(kCall);
  if (call == std::string::npos)
    return text;
  size_t start = 0;
  int depth = 0;
  // Going backwards, '>' enters a bracket and '<' leaves it, so "Future<int> A<B, C>::ThenImpl("
  // skips the space before C and starts the name at A.
  for (size_t i = call; i-- > 0;) {
    char c = text[i];
    if (c == '>' || c == ')') {
      ++depth;
    } else if (c == '<' || c == '(') {
      --depth;
    } else if (c == ' ' && depth == 0) {
      start = i + 1;
      break;
    }
  }
  // The -1 drops the '(' that kCall ends with.
  std::string name = text.substr(start, call + std::strlen(kCall) - 1 - start);
  size_t with = text.find("[with ", call);
  size_t parameter = name.find("<T>");
  if (with != std::string::npos && parameter != std::string::npos) {
    std::string binding = FindBinding(text, with + 6, "T");
    if (!binding.empty())
      name.replace(parameter, 3, "<" + binding + ">");
  }
  return name;
}

}  // namespace

void LogThenFault(const char* pretty_function, const char* file, int line, const char* message) {
  if (base::log::GetLogLevel() < base::log::kLogFault)
    return;
  std::string function = ThenImplName(pretty_function);
  base::log::__logwriter(base::log::kLogFault, file, line, function.c_str(), &base::log::PrintLog)
      << message;
}

}  // namespace base::future::internal
