#include "xqt/trace/stack_trace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/thread.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "xqt/utils/file_utils.h"

namespace {

using xqt::testing::Latch;
using xqt::testing::LogCapture;
using xqt::testing::ReadFile;
using xqt::testing::TempDir;
using xqt::testing::WriteText;

unsigned int Pid() {
  return static_cast<unsigned int>(xqt::platform::CurrentProcessId());
}

unsigned int Tid() {
  return static_cast<unsigned int>(xqt::platform::CurrentThreadId());
}

// Parks at the bottom of `depth` nested calls until `release` opens.
__attribute__((noinline)) int DescendAndPark(int depth, Latch* parked, Latch* release) {
  if (depth == 0) {
    parked->CountDown();
    release->Wait();
    return 0;
  }
  int below = DescendAndPark(depth - 1, parked, release);
  // Work after the call keeps it from becoming a jump.
  return below + 1;
}

// A thread of this process parked at a known depth, optionally with every
// signal blocked; released and joined on destruction.
class ParkedThread {
 public:
  explicit ParkedThread(int depth, bool block_signals = false)
      : thread_([this, depth, block_signals] {
          if (block_signals) {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
          }
          tid_ = Tid();
          DescendAndPark(depth, &parked_, &release_);
        }) {
    EXPECT_TRUE(parked_.Wait());
  }
  ~ParkedThread() {
    release_.CountDown();
    thread_.join();
  }
  unsigned int tid() const { return tid_; }

 private:
  Latch parked_{1};
  Latch release_{1};
  std::atomic<unsigned int> tid_{0};
  std::thread thread_;
};

const char kFrameLine[] = R"((\d+) (.+) \[0x([0-9a-f]+)\+(\d+)\]( \((.+):(\d+)\))?)";

struct Block {
  std::string label;
  std::vector<std::string> frames;
  std::string rest;
};

// Splits a file into its blocks; fails the test on any text out of form.
std::vector<Block> ParseBlocks(const std::string& text) {
  static const std::regex block(
      R"(Thread:(.*) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d Stack Frames:>{18}\n((?:.*\n)*?)\n={36})"
      R"(Print Thread Stack total cost \d+ ms\.\n\n\n)");
  std::vector<Block> blocks;
  std::smatch match;
  std::string left = text;
  while (std::regex_search(left, match, block)) {
    EXPECT_EQ(match.position(0), 0) << "text before a block: " << left.substr(0, 80);
    Block parsed;
    parsed.label = match[1];
    std::string lines = match[2];
    for (size_t start = 0; start < lines.size();) {
      size_t end = lines.find('\n', start);
      parsed.frames.push_back(lines.substr(start, end - start));
      start = end + 1;
    }
    blocks.push_back(parsed);
    left = match.suffix();
  }
  EXPECT_EQ(left, "") << "text after the last block";
  return blocks;
}

TEST(TraceThreadStackTest, AnotherThreadInDeepRecursionGivesSixtyFourFramesWithLines) {
  TempDir dir;
  ParkedThread parked(200);
  base::trace::TraceThreadStack(Pid(), parked.tid(), dir.File("stack.txt"), "deep");

  std::vector<Block> blocks = ParseBlocks(ReadFile(dir.File("stack.txt")));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].label, "deep");
  ASSERT_EQ(blocks[0].frames.size(), 64u);
  const std::regex frame(kFrameLine);
  int recursion_frames = 0;
  for (size_t i = 0; i < blocks[0].frames.size(); ++i) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(blocks[0].frames[i], parts, frame)) << blocks[0].frames[i];
    EXPECT_EQ(parts[1], std::to_string(i));
    if (parts[2].str().find("DescendAndPark") != std::string::npos) {
      ++recursion_frames;
      // The test itself is built with line tables, so its frames say where.
      EXPECT_NE(parts[6].str().find("stack_trace_test.cc"), std::string::npos)
          << blocks[0].frames[i];
      EXPECT_GT(std::stoul(parts[4]), 0u);
    }
  }
  // The parked thread sits in the latch's wait under 200 calls: the
  // innermost frames are the wait, the rest of the 64 the recursion.
  EXPECT_GE(recursion_frames, 40);
  EXPECT_NE(blocks[0].frames[63].find("DescendAndPark"), std::string::npos);
}

TEST(TraceThreadStackTest, CallingThreadIsTracedDirectly) {
  TempDir dir;
  base::trace::TraceThreadStack(Pid(), Tid(), dir.File("self.txt"), "self");
  std::vector<Block> blocks = ParseBlocks(ReadFile(dir.File("self.txt")));
  ASSERT_EQ(blocks.size(), 1u);
  bool names_this_test = false;
  for (const std::string& line : blocks[0].frames)
    names_this_test |= line.find("CallingThreadIsTracedDirectly") != std::string::npos;
  EXPECT_TRUE(names_this_test);
}

TEST(TraceThreadStackTest, TwoCallsAppendTwoBlocks) {
  TempDir dir;
  WriteText(dir.File("two.txt"), "");
  ParkedThread parked(3);
  base::trace::TraceThreadStack(Pid(), parked.tid(), dir.File("two.txt"), "first");
  base::trace::TraceThreadStack(Pid(), parked.tid(), dir.File("two.txt"), "second");
  std::vector<Block> blocks = ParseBlocks(ReadFile(dir.File("two.txt")));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].label, "first");
  EXPECT_EQ(blocks[1].label, "second");
}

// Ids that are no thread of this process: none, init's, one beyond any
// kernel's range, and a thread that has ended.
TEST(TraceThreadStackTest, ThreadThatIsNotOursIsRefusedWithItsId) {
  unsigned int ended = 0;
  std::thread([&] { ended = Tid(); }).join();
  for (unsigned int tid : {0u, 1u, 0x7fffffffu, 0xffffffffu, ended}) {
    SCOPED_TRACE(tid);
    TempDir dir;
    WriteText(dir.File("kept.txt"), "kept");
    LogCapture log;
    base::trace::TraceThreadStack(Pid(), tid, dir.File("kept.txt"), "x");
    EXPECT_EQ(log.Count(3, "open thread failed:" + std::to_string(tid)), 1);
    EXPECT_EQ(ReadFile(dir.File("kept.txt")), "kept");
  }
}

// A process id that names no process, and a thread that is not one of the
// process named.
TEST(TraceThreadStackTest, AnotherProcessOrItsThreadThatIsNotThereIsRefused) {
  TempDir dir;
  LogCapture log;
  base::trace::TraceThreadStack(0x7ffffffe, 1, dir.File("other.txt"), "x");
  EXPECT_EQ(log.Count(3, "open process failed:2147483646"), 1);

  xqt::testing::PeerProcess child;
  ASSERT_TRUE(child.StartUntilFile({XQT_TRACE_STACK_CHILD, dir.File("ready")}, dir.File("ready"),
                                   dir.File("child.log")));
  base::trace::TraceThreadStack(static_cast<unsigned>(child.pid()), Tid(), dir.File("other.txt"),
                                "x");
  EXPECT_EQ(log.Count(3, "open thread failed:" + std::to_string(Tid())), 1);
  EXPECT_FALSE(util::file::IsFileExist(dir.File("other.txt")));
}

// Another process's thread is stopped only while its stack is walked, and
// its frames are named from that process's own modules.
TEST(TraceThreadStackTest, AnotherProcessThreadIsTracedWithNamesAndLines) {
  TempDir dir;
  xqt::testing::PeerProcess child;
  ASSERT_TRUE(child.StartUntilFile({XQT_TRACE_STACK_CHILD, dir.File("ready")}, dir.File("ready"),
                                   dir.File("child.log")));
  unsigned int pid = 0;
  unsigned int tid = 0;
  ASSERT_EQ(std::sscanf(ReadFile(dir.File("ready")).c_str(), "%u %u", &pid, &tid), 2);
  ASSERT_EQ(pid, static_cast<unsigned>(child.pid()));

  base::trace::TraceThreadStack(pid, tid, dir.File("child.txt"), "child");
  std::vector<Block> blocks = ParseBlocks(ReadFile(dir.File("child.txt")));
  ASSERT_EQ(blocks.size(), 1u);
  const std::regex frame(kFrameLine);
  int parked_frames = 0;
  for (size_t i = 0; i < blocks[0].frames.size(); ++i) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(blocks[0].frames[i], parts, frame)) << blocks[0].frames[i];
    EXPECT_EQ(parts[1], std::to_string(i));
    if (parts[2].str().find("ChildPark") != std::string::npos) {
      ++parked_frames;
      EXPECT_NE(parts[6].str().find("stack_trace_child.cc"), std::string::npos)
          << blocks[0].frames[i];
    }
  }
  // 21 calls of ChildPark under main, with pause() above them.
  EXPECT_EQ(parked_frames, 21);
  // Let go again: the child still answers signals as a running process.
  EXPECT_EQ(kill(child.pid(), 0), 0);
}

// A thread another tracer holds cannot be stopped for the walk: nothing is
// written and nothing logged.
TEST(TraceThreadStackTest, AnotherProcessThreadHeldByATracerWritesNothing) {
  TempDir dir;
  xqt::testing::PeerProcess child;
  ASSERT_TRUE(child.StartUntilFile({XQT_TRACE_STACK_CHILD, dir.File("ready")}, dir.File("ready"),
                                   dir.File("child.log")));
  unsigned int pid = 0;
  unsigned int tid = 0;
  ASSERT_EQ(std::sscanf(ReadFile(dir.File("ready")).c_str(), "%u %u", &pid, &tid), 2);
  // Held from another thread, which stays its tracer until it lets go.
  Latch held(1);
  Latch done(1);
  long seized = -1;
  std::thread tracer([&] {
    seized = ptrace(PTRACE_SEIZE, static_cast<pid_t>(tid), nullptr, nullptr);
    held.CountDown();
    done.Wait();
    if (seized == 0)
      ptrace(PTRACE_DETACH, static_cast<pid_t>(tid), nullptr, nullptr);
  });
  ASSERT_TRUE(held.Wait());
  ASSERT_EQ(seized, 0);
  LogCapture log;
  base::trace::TraceThreadStack(pid, tid, dir.File("held.txt"), "held");
  done.CountDown();
  tracer.join();
  EXPECT_FALSE(util::file::IsFileExist(dir.File("held.txt")));
  EXPECT_EQ(log.Messages(), std::vector<std::string>());
}

// A thread that never takes the signal could not be suspended: nothing is
// written and nothing logged.
TEST(TraceThreadStackTest, ThreadThatDoesNotAnswerWritesNothing) {
  TempDir dir;
  ParkedThread deaf(2, /*block_signals=*/true);
  LogCapture log;
  base::trace::TraceThreadStack(Pid(), deaf.tid(), dir.File("deaf.txt"), "deaf");
  EXPECT_EQ(dir.List(), std::vector<std::string>());
  EXPECT_EQ(log.Messages(), std::vector<std::string>());
  // The capture that timed out leaves the next one free.
  ParkedThread hearing(2);
  base::trace::TraceThreadStack(Pid(), hearing.tid(), dir.File("hearing.txt"), "hearing");
  EXPECT_EQ(ParseBlocks(ReadFile(dir.File("hearing.txt"))).size(), 1u);
}

TEST(TraceThreadStackTest, FileThatCannotBeOpenedIsLeftAlone) {
  TempDir dir;
  ParkedThread parked(2);
  // A directory cannot be opened for appending.
  base::trace::TraceThreadStack(Pid(), parked.tid(), dir.path(), "dir");
  base::trace::TraceThreadStack(Pid(), parked.tid(), dir.File("missing/x.txt"), "missing");
  EXPECT_EQ(dir.List(), std::vector<std::string>());
}

}  // namespace
