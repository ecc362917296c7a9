/*
 * Checks the object behind a log statement: streamed text collects in it until it is destroyed,
 * and then goes to the print function in one call. Capture plays that function and appends to
 * g_printed, which the tests share, so they clear it first and read it once the writer is gone.
 * The last test uses XQT_LOG to check that a filtered call leaves its operands unevaluated.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "xqt/log/logger.h"
#include "xqt/log/logging.h"

namespace {

// Owns its strings, because the pointers handed to Capture may not outlive the writer that passes
// them.
struct Printed {
  std::string file;
  int line;
  std::string function;
  int level;
  std::string text;
};
std::vector<Printed> g_printed;

void Capture(const char* file, int line, const char* function, int level, const std::string& text) {
  g_printed.push_back({file, line, function, level, text});
}

std::string Write(const std::function<void(base::log::__logwriter&)>& body) {
  g_printed.clear();
  {
    base::log::__logwriter writer(3, "/src/a.cc", 12, "Fn", &Capture);
    body(writer);
  }
  return g_printed.empty() ? "<none>" : g_printed.back().text;
}

TEST(LogWriterTest, HandsTheTextAndPositionToPrint) {
  g_printed.clear();
  base::log::__logwriter(5, "/src/b.cc", 7, "Go", &Capture) << "n=" << 42 << ' ' << 1.5;
  ASSERT_EQ(g_printed.size(), 1u);
  EXPECT_EQ(g_printed[0].file, "/src/b.cc");
  EXPECT_EQ(g_printed[0].line, 7);
  EXPECT_EQ(g_printed[0].function, "Go");
  EXPECT_EQ(g_printed[0].level, 5);
  EXPECT_EQ(g_printed[0].text, "n=42 1.5");
}

TEST(LogWriterTest, PointersAndNulls) {
  const char* null_text = nullptr;
  char buffer[] = "mutable";
  EXPECT_EQ(Write([&](auto& w) { w << null_text; }), "nullptr");
  EXPECT_EQ(Write([&](auto& w) { w << "text"; }), "text");
  EXPECT_EQ(Write([&](auto& w) { w << buffer; }), "mutable");
  EXPECT_EQ(Write([&](auto& w) { w << nullptr; }), "nullptr");
  int* null_int = nullptr;
  EXPECT_EQ(Write([&](auto& w) { w << null_int; }), "nullptr");

  int value = 0;
  // The look of an address depends on the standard library, so a plain stream supplies the
  // expected text. The 10 after it shows that a pointer doesn't leave hex on, which would give
  // "a".
  std::ostringstream address;
  address << static_cast<const void*>(&value);
  EXPECT_EQ(Write([&](auto& w) { w << &value << " " << 10; }), address.str() + " 10");
}

// Both writers run on one thread; hex and precision left over from the first would turn the second
// text into "ff 3.1".
TEST(LogWriterTest, EachWriterStartsWithDefaultFormatting) {
  EXPECT_EQ(Write([](auto& w) { w << std::hex << 255 << std::setprecision(2) << 3.14159; }),
            "ff3.1");
  EXPECT_EQ(Write([](auto& w) { w << 255 << ' ' << 3.14159; }), "255 3.14159");
}

TEST(LogWriterTest, NestedWritersOnOneThreadKeepTheirOwnText) {
  struct LogsWhenStreamed {};
  g_printed.clear();
  {
    base::log::__logwriter outer(3, "a.cc", 1, "F", &Capture);
    outer << "outer-";
    {
      // Destroyed while outer is still open, so its text is printed first and must not disturb
      // "outer-".
      base::log::__logwriter inner(3, "a.cc", 2, "F", &Capture);
      inner << "inner";
    }
    outer << "end";
  }
  ASSERT_EQ(g_printed.size(), 2u);
  EXPECT_EQ(g_printed[0].text, "inner");
  EXPECT_EQ(g_printed[1].text, "outer-end");
}

TEST(LogWriterTest, KeepsItsOwnCopiesOfFileAndFunction) {
  // Long enough to live on the heap, not inside the string object.
  const std::string kFile = "/src/generated/" + std::string(40, 'f') + ".cc";
  const std::string kFunction = "Generated::" + std::string(40, 'g');
  g_printed.clear();
  {
    // Lives outside the inner block so that it prints after file and function are destroyed;
    // pointers kept from them would dangle by then.
    std::unique_ptr<base::log::__logwriter> writer;
    {
      std::string file = kFile;
      std::string function = kFunction;
      writer =
          std::make_unique<base::log::__logwriter>(4, file.c_str(), 3, function.c_str(), &Capture);
      file.assign(file.size(), 'x');  // what the caller's memory holds later
      function.assign(function.size(), 'y');
    }
    *writer << "text";
  }
  ASSERT_EQ(g_printed.size(), 1u);
  EXPECT_EQ(g_printed[0].file, kFile);
  EXPECT_EQ(g_printed[0].function, kFunction);
  EXPECT_EQ(g_printed[0].text, "text");
}

TEST(LogWriterTest, EmptyPrintDiscardsTheText) {
  g_printed.clear();
  base::log::__logwriter(3, "a.cc", 1, "F", nullptr) << "lost";
  EXPECT_TRUE(g_printed.empty());
}

int g_evaluations = 0;
int Costly() {
  ++g_evaluations;
  return 1;
}

TEST(LogWriterTest, CallSiteBuildsNothingAboveTheLevel) {
  base::log::SetLogLevel(3);
  base::log::Flush();  // the level change is a task of the worker
  ASSERT_EQ(base::log::GetLogLevel(), 3);
  XQT_LOG(4) << Costly();
  EXPECT_EQ(g_evaluations, 0);
  // The limit is inclusive: with it at 3, level 3 still logs and 4, a less severe one, doesn't.
  XQT_LOG(3) << Costly();
  EXPECT_EQ(g_evaluations, 1);
}

}  // namespace
