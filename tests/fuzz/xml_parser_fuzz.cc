// The incremental XML parser over random input fed whole, one byte at a
// time and in random pieces: the same stanzas in every case, the same
// success or failure, and on failure one non-zero code and one error line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

#include "xqt/log/logger.h"
#include "xqt/xml/xml_parser.h"

namespace {

int error_lines = 0;

// Error lines are counted, then dropped before any file.
void CountErrorLines() {
  static bool ready = [] {
    static char dir[] = "/tmp/xqt-xml-fuzz-XXXXXX";
    if (!mkdtemp(dir))
      std::abort();
    base::log::SetLogPrintf(false);
    base::log::SetLogDir(dir);
    base::log::Flush();
    base::log::AddLogPreInterceptorFunction([](const base::log::LogInfo& info) {
      if (info.message.rfind("#ERROR#", 0) == 0)
        ++error_lines;  // the parser logs on the feeding thread, this one
      return true;
    });
    return true;
  }();
  (void)ready;
}

class Collector : public base::xml::XmlParser::Handler {
 public:
  void OnStanza(std::shared_ptr<base::xml::XmlStanza> stanza) override {
    printed.push_back(stanza->ToXml());
  }
  std::vector<std::string> printed;
};

struct Outcome {
  bool failed = false;
  int lines = 0;
  std::vector<std::string> printed;
};

// Feeds the pieces ending at `cuts`, the last one final, stopping at the
// first failure.
Outcome Feed(const std::string& text, const std::vector<size_t>& cuts, int depth) {
  Collector collector;
  auto parser = base::xml::CreateXmlParser(&collector, depth);
  int before = error_lines;
  Outcome outcome;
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
  outcome.lines = error_lines - before;
  outcome.printed = std::move(collector.printed);
  // A failed parser stays failed.
  if (outcome.failed && parser->Parse("<a/>", false) == 0)
    std::abort();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  CountErrorLines();
  // Byte 0 picks the depth, bytes 1 and 2 seed the random pieces.
  int depth = data[0] % 3;
  std::mt19937 random(static_cast<uint32_t>(data[1]) << 8 | data[2]);
  std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

  Outcome whole = Feed(text, {}, depth);
  if (whole.lines != (whole.failed ? 1 : 0))
    std::abort();

  std::vector<size_t> bytes;
  for (size_t i = 1; i < text.size(); ++i)
    bytes.push_back(i);
  std::vector<size_t> pieces;
  for (size_t at = 1 + random() % 16; at < text.size(); at += 1 + random() % 16)
    pieces.push_back(at);

  for (const auto& cuts : {bytes, pieces}) {
    Outcome split = Feed(text, cuts, depth);
    if (split.failed != whole.failed || split.printed != whole.printed ||
        split.lines != whole.lines)
      std::abort();
  }
  return 0;
}
