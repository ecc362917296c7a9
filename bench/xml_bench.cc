// Incremental stanza parsing against raw expat with empty handlers and
// against pugixml building a DOM, in one run, on two inputs: a stream of
// small stanzas fed in network-sized pieces, and one large document. Prints
// MB/s (best of several rounds) and our time over expat's; for the large
// document also the allocations per element, the bytes allocated and the
// peak memory of ours beside raw expat's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <expat.h>
#include <malloc.h>
#include <pugixml.hpp>

#include "xqt/xml/xml_parser.h"

// Every operator new of the process (the library's included) is counted
// while `counting` is set: calls, bytes asked for, and the peak of the live
// bytes (usable sizes, as malloc hands them out).
namespace counter {
std::atomic<bool> counting{false};
std::atomic<long> calls{0};
std::atomic<long> bytes{0};
std::atomic<long> live{0};
std::atomic<long> peak{0};

void Start() {
  calls = 0;
  bytes = 0;
  live = 0;
  peak = 0;
  counting = true;
}
void Stop() {
  counting = false;
}
}  // namespace counter

void* operator new(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block)
    throw std::bad_alloc();
  if (counter::counting.load(std::memory_order_relaxed)) {
    counter::calls.fetch_add(1, std::memory_order_relaxed);
    counter::bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
    long now = counter::live.fetch_add(static_cast<long>(malloc_usable_size(block)),
                                       std::memory_order_relaxed) +
               static_cast<long>(malloc_usable_size(block));
    if (now > counter::peak.load(std::memory_order_relaxed))
      counter::peak.store(now, std::memory_order_relaxed);
  }
  return block;
}

void operator delete(void* block) noexcept {
  if (block && counter::counting.load(std::memory_order_relaxed))
    counter::live.fetch_sub(static_cast<long>(malloc_usable_size(block)),
                            std::memory_order_relaxed);
  std::free(block);
}

void operator delete(void* block, size_t) noexcept {
  operator delete(block);
}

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

constexpr int kElementsPerRecord = 7;

std::string MakeLargeDocument(int records) {
  std::string text = "<?xml version='1.0'?><catalog xmlns='urn:catalog' version='3'>";
  // Reserved up front, so that a process that builds it holds it once.
  text.reserve(static_cast<size_t>(records) * 256 + 256);
  for (int i = 0; i < records; ++i) {
    std::string n = std::to_string(i);
    text += "<record id='" + n + "' kind='file'><name>document-" + n +
            ".txt</name><size unit='bytes'>" + std::to_string(i * 37) +
            "</size><tags><tag>alpha</tag><tag>beta</tag></tags><note>Some text &lt;with&gt; "
            "escapes and a longer run of ordinary characters.</note></record>";
  }
  text += "</catalog>";
  return text;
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

// expat's own allocations, counted through its memory suite.
long g_expat_calls = 0;
long g_expat_bytes = 0;
void* CountingMalloc(size_t size) {
  ++g_expat_calls;
  g_expat_bytes += static_cast<long>(size);
  return std::malloc(size);
}
void* CountingRealloc(void* block, size_t size) {
  ++g_expat_calls;
  g_expat_bytes += static_cast<long>(size);
  return std::realloc(block, size);
}
const XML_Memory_Handling_Suite kCountingSuite = {&CountingMalloc, &CountingRealloc, &std::free};

void RunExpat(const std::string& text, size_t piece, bool count = false) {
  XML_Parser parser =
      count ? XML_ParserCreate_MM(nullptr, &kCountingSuite, nullptr) : XML_ParserCreate(nullptr);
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
  std::printf("  %-26s %8.1f MB/s %8.1f ms\n", "xqt XmlParser (trees)", mb / xqt, xqt * 1e3);
  std::printf("  %-26s %8.1f MB/s %8.1f ms\n", "raw expat, empty handlers", mb / expat,
              expat * 1e3);
  std::printf("  %-26s %8.1f MB/s %8.1f ms  (whole text)\n", "pugixml DOM", mb / pugi, pugi * 1e3);
  std::printf("  xqt / expat time: %.2fx (goal: within 2x)\n", xqt / expat);
  if (delivered != expected) {
    std::fprintf(stderr, "wrong number of stanzas\n");
    std::exit(1);
  }
}

// Peak resident size in MB of a child process that builds the document and
// runs `work` on it once (nothing when `work` is empty): a clean process per
// run, so no contender inherits the pages of another.
double ChildPeakMb(int records, const std::function<void(const std::string&)>& work) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::string text = MakeLargeDocument(records);
    if (work)
      work(text);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measuring child failed\n");
    std::exit(1);
  }
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double MedianOfThree(const std::function<double()>& sample) {
  double values[3] = {sample(), sample(), sample()};
  std::sort(values, values + 3);
  return values[1];
}

// Allocations and peak memory of one parse of the large document, ours
// beside raw expat's. Run first, before the bench holds its other inputs,
// since a forked child starts with its parent's pages.
void CompareMemory(int records, size_t piece) {
  const double elements = static_cast<double>(records) * kElementsPerRecord + 1;
  const double mb = 1024.0 * 1024.0;
  double document_peak = MedianOfThree([&] { return ChildPeakMb(records, nullptr); });
  double xqt_peak = MedianOfThree([&] {
    return ChildPeakMb(records, [&](const std::string& text) { RunXqt(text, piece, 0); });
  });
  double expat_peak = MedianOfThree([&] {
    return ChildPeakMb(records, [&](const std::string& text) { RunExpat(text, piece); });
  });

  std::string text = MakeLargeDocument(records);
  counter::Start();
  RunXqt(text, piece, 0);
  counter::Stop();
  long xqt_calls = counter::calls;
  long xqt_bytes = counter::bytes;
  long xqt_live_peak = counter::peak;
  RunExpat(text, piece, true);

  std::printf("one large document, memory: %.1f MB, %.0f elements\n",
              static_cast<double>(text.size()) / mb, elements);
  std::printf("  %-34s xqt %8.2f   raw expat %8.2f   (%ld and %ld calls)\n",
              "allocations per element", static_cast<double>(xqt_calls) / elements,
              static_cast<double>(g_expat_calls) / elements, xqt_calls, g_expat_calls);
  std::printf("  %-34s xqt %8.1f   raw expat %8.1f\n", "MB allocated",
              static_cast<double>(xqt_bytes) / mb, static_cast<double>(g_expat_bytes) / mb);
  std::printf("  %-34s xqt %8.1f\n", "peak live operator-new MB", xqt_live_peak / mb);
  std::printf("  %-34s xqt %8.1f   raw expat %8.1f   (document alone %.1f)\n",
              "peak RSS MB, child process", xqt_peak, expat_peak, document_peak);
  std::printf("  xqt / expat peak RSS: %.2fx (goal: within 3x)\n", xqt_peak / expat_peak);
  std::printf(
      "  (xqt counts operator new, its expat inside allocating as raw expat does;\n"
      "   raw expat counts malloc and realloc through its memory suite; peak RSS is\n"
      "   getrusage's ru_maxrss of a child that builds the document and parses it\n"
      "   once, median of three)\n");
}

}  // namespace

int main(int argc, char** argv) {
  int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  CompareMemory(60000 * scale, 64 * 1024);

  int stanzas = 100000 * scale;
  std::string stream = MakeStanzaStream(stanzas);
  Compare("stream of small stanzas", stream, stream + "</stream:stream>", 4096, 1, stanzas);

  std::string large = MakeLargeDocument(60000 * scale);
  Compare("one large document", large, large, 64 * 1024, 0, 1);
  return 0;
}
