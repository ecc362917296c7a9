// Incremental stanza parsing against raw expat with empty handlers and
// against pugixml building a DOM, in one run, on two inputs: a stream of
// small stanzas fed in network-sized pieces, and one large document. Prints
// MB/s (best of several rounds) and our time over expat's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <expat.h>
#include <malloc.h>
#include <pugixml.hpp>

#include "xqt/xml/xml_parser.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string MakeStanzaStream(int stanzas) {
  std::string text =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
      "xmlns:stream='http://etherx.jabber.org/streams' to='example.com' version='1.0'>";
  for (int i = 0; i < stanzas; ++i) {
    text += "<message from='alice@example.com/phone' to='bob@example.com' type='chat' id='m";
    text += std::to_string(i);
    text += "'><body>Hello Bob, this is message number " + std::to_string(i) +
            " &amp; a little more text.</body><active "
            "xmlns='http://jabber.org/protocol/chatstates'/></message>";
  }
  return text;  // the stream element stays open, as on the wire
}

std::string MakeLargeDocument(int records) {
  std::string text = "<?xml version='1.0'?><catalog xmlns='urn:catalog' version='3'>";
  for (int i = 0; i < records; ++i) {
    std::string n = std::to_string(i);
    text += "<record id='" + n + "' kind='file'><name>document-" + n +
            ".txt</name><size unit='bytes'>" + std::to_string(i * 37) +
            "</size><tags><tag>alpha</tag><tag>beta</tag></tags><note>Some text &lt;with&gt; "
            "escapes and a longer run of ordinary characters.</note></record>";
  }
  return text + "</catalog>";
}

// Time of one run of `work` in seconds, kept in `best` when it is lower.
// Each run starts with the freed memory of the one before handed back to
// the system, so no contender finds its pages already mapped by another.
void Time(double& best, const std::function<void()>& work) {
  malloc_trim(0);
  auto start = Clock::now();
  work();
  best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
}

class CountingHandler : public base::xml::XmlParser::Handler {
 public:
  void OnStanza(std::shared_ptr<base::xml::XmlStanza>) override { ++count; }
  long count = 0;
};

void EmptyStart(void*, const XML_Char*, const XML_Char**) {}
void EmptyEnd(void*, const XML_Char*) {}
void EmptyText(void*, const XML_Char*, int) {}

long RunXqt(const std::string& text, size_t piece, int depth) {
  CountingHandler handler;
  auto request = std::make_unique<base::xml::XmlParser::Request>();
  request->depth = depth;  // default limits, as a client uses them
  auto parser = base::xml::CreateXmlParser(std::move(request), &handler);
  for (size_t at = 0; at < text.size(); at += piece) {
    if (parser->Parse(text.data() + at, std::min(piece, text.size() - at), false) != 0) {
      std::fprintf(stderr, "xqt parse failed\n");
      std::exit(1);
    }
  }
  return handler.count;
}

void RunExpat(const std::string& text, size_t piece) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetElementHandler(parser, &EmptyStart, &EmptyEnd);
  XML_SetCharacterDataHandler(parser, &EmptyText);
  for (size_t at = 0; at < text.size(); at += piece) {
    int len = static_cast<int>(std::min(piece, text.size() - at));
    if (XML_Parse(parser, text.data() + at, len, XML_FALSE) != XML_STATUS_OK) {
      std::fprintf(stderr, "expat parse failed\n");
      std::exit(1);
    }
  }
  XML_ParserFree(parser);
}

// pugixml is not incremental: it gets the whole text at once, closed.
void RunPugi(const std::string& closed) {
  pugi::xml_document document;
  pugi::xml_parse_result result = document.load_buffer(closed.data(), closed.size());
  if (!result) {
    std::fprintf(stderr, "pugixml parse failed: %s\n", result.description());
    std::exit(1);
  }
}

void Compare(const char* title,
             const std::string& text,
             const std::string& closed,
             size_t piece,
             int depth,
             long expected) {
  // Rounds alternate between the three, so a busy machine slows them alike;
  // the best round of each counts.
  const int rounds = 9;
  double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  long delivered = 0;
  double xqt = 1e30;
  double expat = 1e30;
  double pugi = 1e30;
  for (int i = 0; i < rounds; ++i) {
    Time(xqt, [&] { delivered = RunXqt(text, piece, depth); });
    Time(expat, [&] { RunExpat(text, piece); });
    Time(pugi, [&] { RunPugi(closed); });
  }
  std::printf("%s: %.1f MB in %zu-byte pieces, %ld stanzas delivered (expected %ld)\n", title, mb,
              piece, delivered, expected);
  std::printf("  %-26s %8.1f MB/s\n", "xqt XmlParser (trees)", mb / xqt);
  std::printf("  %-26s %8.1f MB/s\n", "raw expat, empty handlers", mb / expat);
  std::printf("  %-26s %8.1f MB/s  (whole text)\n", "pugixml DOM", mb / pugi);
  std::printf("  xqt / expat time: %.2fx (goal: within 2x)\n", xqt / expat);
  if (delivered != expected) {
    std::fprintf(stderr, "wrong number of stanzas\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;

  int stanzas = 100000 * scale;
  std::string stream = MakeStanzaStream(stanzas);
  Compare("stream of small stanzas", stream, stream + "</stream:stream>", 4096, 1, stanzas);

  std::string large = MakeLargeDocument(60000 * scale);
  Compare("one large document", large, large, 64 * 1024, 0, 1);
  return 0;
}
