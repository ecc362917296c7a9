// The split-invariance check the XML parser's fuzz targets share: one input
// fed whole, one byte at a time and in random pieces gives the same stanzas,
// the same success or failure, and on failure one error line.
#ifndef XQT_TESTS_FUZZ_XML_SPLIT_CHECK_H_
#define XQT_TESTS_FUZZ_XML_SPLIT_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "xqt/log/logger.h"
#include "xqt/xml/xml_parser.h"

namespace xqt::fuzz {

inline int& ErrorLines() {
  static int lines = 0;
  return lines;
}

// Error lines are counted, then dropped before any file.
inline void CountErrorLines() {
  static bool ready = [] {
    static char dir[] = "/tmp/xqt-xml-fuzz-XXXXXX";
    if (!mkdtemp(dir))
      std::abort();
    base::log::SetLogPrintf(false);
    base::log::SetLogDir(dir);
    base::log::Flush();
    base::log::AddLogPreInterceptorFunction([](const base::log::LogInfo& info) {
      if (info.message.rfind("#ERROR#", 0) == 0)
        ++ErrorLines();  // the parser logs on the feeding thread, this one
      return true;
    });
    return true;
  }();
  (void)ready;
}

class StanzaPrinter : public base::xml::XmlParser::Handler {
 public:
  void OnStanza(std::shared_ptr<base::xml::XmlStanza> stanza) override {
    printed.push_back(stanza->ToXml());
  }
  std::vector<std::string> printed;
};

struct FeedOutcome {
  bool failed = false;
  int lines = 0;
  std::vector<std::string> printed;
};

using RequestMaker = std::function<std::unique_ptr<base::xml::XmlParser::Request>()>;

// Feeds the pieces ending at `cuts`, the last one final, stopping at the
// first failure.
inline FeedOutcome FeedPieces(const std::string& text,
                              const std::vector<size_t>& cuts,
                              const RequestMaker& make_request) {
  StanzaPrinter printer;
  auto parser = base::xml::CreateXmlParser(make_request(), &printer);
  int before = ErrorLines();
  FeedOutcome outcome;
  size_t start = 0;
  for (size_t i = 0; i <= cuts.size() && !outcome.failed; ++i) {
    // The last piece is final: expat may wait for more input before it
    // judges a partial token, and how long depends on the cuts.
    bool last = i == cuts.size();
    size_t end = last ? text.size() : cuts[i];
    int code = parser->Parse(text.data() + start, end - start, last);
    start = end;
    outcome.failed = code != 0;
  }
  outcome.lines = ErrorLines() - before;
  outcome.printed = std::move(printer.printed);
  // A failed parser stays failed.
  if (outcome.failed && parser->Parse("<a/>", false) == 0)
    std::abort();
  return outcome;
}

// Aborts when `text` gives different outcomes whole, byte by byte, and in
// pieces drawn from `seed`.
inline void CheckSplitInvariance(const std::string& text,
                                 uint32_t seed,
                                 const RequestMaker& make_request) {
  CountErrorLines();
  FeedOutcome whole = FeedPieces(text, {}, make_request);
  if (whole.lines != (whole.failed ? 1 : 0))
    std::abort();

  std::mt19937 random(seed);
  std::vector<size_t> bytes;
  for (size_t i = 1; i < text.size(); ++i)
    bytes.push_back(i);
  std::vector<size_t> pieces;
  for (size_t at = 1 + random() % 16; at < text.size(); at += 1 + random() % 16)
    pieces.push_back(at);

  for (const auto& cuts : {bytes, pieces}) {
    FeedOutcome split = FeedPieces(text, cuts, make_request);
    if (split.failed != whole.failed || split.printed != whole.printed ||
        split.lines != whole.lines)
      std::abort();
  }
}

}  // namespace xqt::fuzz

#endif  // XQT_TESTS_FUZZ_XML_SPLIT_CHECK_H_
