/*
 * Parses XML files through CreateXmlFileParser and checks which stanzas, the children of the root
 * element, reach the handler and in what order. Deliveries come on the file looper, so Collector
 * guards its list with a mutex and counts a latch. The tests wait on the latch where a stanza is
 * due and drain the looper to show that nothing more comes. The parser gets a raw handler pointer,
 * so the collector is declared before it.
 */
#include "xqt/file/xml_file_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/file/file_job_fixture.h"
#include "tests/support/latch.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/xml/xml_parser.h"

namespace base::xml {
namespace {

using base::threading::LooperThread;
using xqt::testing::FileJobTest;
using xqt::testing::Latch;

// Keeps every delivered stanza as text.
class Collector : public XmlParser::Handler {
 public:
  // The latch opens after this many stanzas; further ones are still collected.
  explicit Collector(int expected = 1) : arrived(expected) {}
  void OnStanza(std::shared_ptr<XmlStanza> stanza) override {
    // Runs before the stanza is stored and outside the lock, so the hook may block or call into
    // the parser without holding up stanzas().
    if (before)
      before();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // The in-memory parser calls this on the test thread and clears the flag there, so it means
      // something only for a file parser.
      if (!LooperThread::IsCurrentLooper(LooperThread::FileLooper()))
        on_file_looper = false;
      stanzas_.push_back(stanza->ToXml());
    }
    // Counted only after the stanza is stored, so a released waiter finds it in the list.
    arrived.CountDown();
  }
  std::vector<std::string> stanzas() {
    std::lock_guard<std::mutex> guard(mutex_);
    return stanzas_;
  }

  std::function<void()> before;
  Latch arrived;
  std::atomic<bool> on_file_looper{true};

 private:
  std::mutex mutex_;
  std::vector<std::string> stanzas_;
};

class XmlFileParserTest : public FileJobTest {
 protected:
  std::shared_ptr<XmlFileParser> Parse(
      const std::string& path,
      XmlParser::Handler* handler,
      size_t max_stanza_size = XmlParser::Request().max_stanza_size) {
    auto request = std::make_unique<XmlFileParser::Request>();
    request->path = path;
    request->max_stanza_size = max_stanza_size;
    // There is no separate start: creating the parser sets the reading going, and the handler may
    // be called before this function returns.
    return CreateXmlFileParser(std::move(request), handler);
  }
  // The file looper has run the reader's steps queued so far.
  void DrainFile() { xqt::testing::DrainLooper(LooperThread::FileLooper()); }
};

// What the in-memory parser delivers for the same text, in one piece.
std::vector<std::string> InMemory(const std::string& text) {
  Collector collector;
  auto parser = CreateXmlParser(&collector, 1);
  // Parse delivers on the calling thread before it returns, so the list can be read without
  // waiting.
  parser->Parse(text, false);
  return collector.stanzas();
}

TEST_F(XmlFileParserTest, DeliversTheSameStanzasAsTheInMemoryParser) {
  // Chunks of 65,536 bytes cut through stanzas many times.
  std::string text = "<?xml version='1.0'?>\n<root>";
  // The data length runs from 0 to 96, so the items differ in size and the chunk borders fall at
  // varying places inside them.
  for (int i = 0; i < 3000; ++i) {
    text += "<item id='" + std::to_string(i) + "'><name>n&amp;" + std::to_string(i * 7) +
            "</name><data>" + std::string(i % 97, 'x') + "</data></item>\n";
  }
  text += "</root>\n";
  // More than 262,144 bytes, so the reader needs at least five chunks.
  ASSERT_GT(text.size(), 4u * 65536);
  const std::vector<std::string> expected = InMemory(text);
  ASSERT_EQ(expected.size(), 3000u);
  Collector collector(3000);
  auto parser = Parse(MakeFile("big.xml", text), &collector);
  ASSERT_TRUE(collector.arrived.Wait());
  EXPECT_EQ(collector.stanzas(), expected);
  EXPECT_TRUE(collector.on_file_looper);
}

TEST_F(XmlFileParserTest, OnlyStanzasWhoseEndTagWasReadArrive) {
  struct Case {
    const char* what;
    std::string content;  // empty: no file at all
    std::vector<std::string> stanzas;
  };
  const Case cases[] = {
      {"three children, not the root",
       "<r><a/><b>t</b><c x='1'/></r>",
       {"<a/>", "<b>t</b>", "<c x='1'/>"}},
      {"cut inside the third child", "<r><a/><b>t</b><c><d>", {"<a/>", "<b>t</b>"}},
      {"an empty file", "", {}},
      {"malformed after the first", "<r><a/><b></c></r>", {"<a/>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Collector collector;
    auto parser = Parse(MakeFile("f.xml", c.content), &collector);
    // Waits only where a stanza is due; otherwise the latch would never open and the drains below
    // have to do.
    if (!c.stanzas.empty()) {
      ASSERT_TRUE(collector.arrived.Wait());
    }
    // One chunk: its stanzas and the end come from the same read.
    DrainFile();
    DrainFile();
    EXPECT_EQ(collector.stanzas(), c.stanzas);
  }
  Collector collector;
  auto parser = Parse(dir_.File("missing.xml"), &collector);
  DrainFile();
  // A file that can't be opened shows at the handler only as the absence of stanzas.
  EXPECT_TRUE(collector.stanzas().empty());
}

TEST_F(XmlFileParserTest, AStanzaOneByteOverTheBoundStopsTheDeliveries) {
  // 3 + 100 + 4 = 107 bytes, so the loop tries a bound of 107, which just fits, and one of 106.
  const std::string first = "<a>" + std::string(100, 'x') + "</a>";
  const std::string path = MakeFile("f.xml", "<r>" + first + "<b/></r>");
  for (size_t bound : {first.size(), first.size() - 1}) {
    SCOPED_TRACE(bound);
    Collector collector;
    auto parser = Parse(path, &collector, bound);
    DrainFile();
    DrainFile();
    if (bound == first.size()) {
      ASSERT_TRUE(collector.arrived.Wait());
      DrainFile();
      EXPECT_EQ(collector.stanzas(), (std::vector<std::string>{first, "<b/>"}));
    } else {
      // <b/> would fit in 106 bytes but does not arrive either: the oversized stanza ends the
      // parsing instead of being skipped.
      EXPECT_TRUE(collector.stanzas().empty());
    }
  }
}

TEST_F(XmlFileParserTest, SetHandlerNullStopsLaterDeliveries) {
  const std::string path = MakeFile("f.xml", "<r><a/><b/><c/></r>");
  Collector collector;
  std::shared_ptr<XmlFileParser> parser;
  Latch made(1);
  // Called on the file looper, possibly before Parse has returned and set parser, so it waits for
  // made first. The handler is then removed in the middle of the first delivery: <a/> is still
  // stored, while <b/> and <c/> never arrive.
  collector.before = [&] {
    made.Wait();
    parser->SetHandler(nullptr);
  };
  parser = Parse(path, &collector);
  made.CountDown();
  ASSERT_TRUE(collector.arrived.Wait());
  DrainFile();
  DrainFile();
  EXPECT_EQ(collector.stanzas(), std::vector<std::string>{"<a/>"});
}

TEST_F(XmlFileParserTest, DroppingItWhileReadingEndsTheDeliveries) {
  std::string text = "<r>";
  // Gives about 229,000 bytes, so four chunks of 65,536 are needed and the first stanza arrives
  // long before the text is all read.
  for (int i = 0; i < 20000; ++i)
    text += "<i>" + std::to_string(i) + "</i>";
  text += "</r>";
  Collector collector;
  auto parser = Parse(MakeFile("f.xml", text), &collector);
  ASSERT_TRUE(collector.arrived.Wait());
  parser.reset();
  // Taken only after reset() has returned, so a stanza delivered during the call is included and
  // any later one would change the size.
  const size_t seen = collector.stanzas().size();
  DrainFile();
  DrainFile();
  EXPECT_EQ(collector.stanzas().size(), seen);
  EXPECT_LT(seen, 20000u);
}

}  // namespace
}  // namespace base::xml
