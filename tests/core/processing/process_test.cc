/*
 * Runs real child processes through CreateSubProcess and checks what the delegate hears of their
 * start and exit. Start hands the request to the io looper for the spawn and names the worker
 * looper for the reports, which a Recorder stores and announces through latches. Tests wait on a
 * latch before reading the stored values, and drain the loopers before claiming that nothing was
 * reported. Shell scripts write what the child saw into a temporary directory, where the test
 * reads it back.
 */
#include "xqt/processing/process.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "xqt/threading/looper_thread.h"

namespace {

using base::processing::CreateSubProcess;
using base::processing::Process;
using base::threading::LooperThread;
using xqt::testing::Latch;

// Records the start and the exit, and where they were told.
class Recorder : public Process::Delegate {
 public:
  void OnProcessCreated(Process* process, int result) override {
    // The plain fields are set before the latch is counted down, so a test that has waited on
    // `created` reads them without a race.
    seen_process = process;
    created_result = result;
    created_on_callback_looper = LooperThread::IsCurrentLooper(callback_looper);
    created.CountDown();
  }
  void OnProcessExited(Process*, int64_t exit_status) override {
    status = exit_status;
    ++exits;
    exited.CountDown();
  }

  std::shared_ptr<base::threading::Looper> callback_looper;
  Process* seen_process = nullptr;
  // Starts at 1, which is neither success (0) nor a libuv error (negative), so an unset result
  // cannot pass for a real one.
  std::atomic<int> created_result{1};
  bool created_on_callback_looper = false;
  std::atomic<int64_t> status{-1};
  std::atomic<int> exits{0};
  Latch created{1};
  Latch exited{1};
};

class ProcessTest : public xqt::testing::LooperFixture {
 protected:
  void SetUp() override {
    LooperFixture::SetUp();
    worker_ = LooperThread::WorkerLooper();
    recorder_.callback_looper = worker_;
  }

  // Without a delegate of its own the child reports to `recorder_`, whose latches serve one start
  // and one exit. A test with several children gives each further one its own Recorder.
  std::shared_ptr<Process> Start(std::string path,
                                 std::vector<std::string> args = {},
                                 std::vector<std::string> env = {},
                                 bool detached = false,
                                 Process::Delegate* delegate = nullptr) {
    auto request = std::make_unique<Process::Request>();
    request->path = std::move(path);
    request->args = std::move(args);
    request->env = std::move(env);
    request->detached = detached;
    return CreateSubProcess(std::move(request), io_, worker_, delegate ? delegate : &recorder_);
  }

  std::string Sh() { return xqt::testing::FindProgram("sh"); }

  std::shared_ptr<base::threading::Looper> worker_;
  Recorder recorder_;
  xqt::testing::TempDir dir_;
};

TEST_F(ProcessTest, ReportsExitCodesAndTerminatingSignals) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    int64_t status;
  };
  // A child ended by a signal reports 128 plus the signal number, as shells do: SIGTERM is 15, so
  // 143 is expected.
  const Case cases[] = {
      {"true", xqt::testing::FindProgram("true"), {}, 0},
      {"false", xqt::testing::FindProgram("false"), {}, 1},
      {"exit 7", Sh(), {"sh", "-c", "exit 7"}, 7},
      // A signalled child is never a success.
      {"kill -TERM $$", Sh(), {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.callback_looper = worker_;
    auto process = Start(c.path, c.args, {}, false, &recorder);
    ASSERT_TRUE(recorder.created.Wait());
    EXPECT_EQ(recorder.created_result, 0);
    EXPECT_EQ(recorder.seen_process, process.get());
    EXPECT_TRUE(recorder.created_on_callback_looper);
    ASSERT_TRUE(recorder.exited.Wait());
    EXPECT_EQ(recorder.status, c.status);
    // The process is released and the callback looper emptied before `recorder` leaves scope, so
    // no report is still queued for it.
    process.reset();
    xqt::testing::DrainLooper(worker_);
  }
}

TEST_F(ProcessTest, ArgumentsAndEnvironmentReachTheChildVerbatim) {
  // The script writes each argument on a line, and one variable.
  const std::string out = dir_.path() + "/out";
  const std::string script =
      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0\"; "
      "printf '%s' \"$XQT_PROBE\" > \"$0.env\"";
  const std::vector<std::string> tricky = {"a b", "$HOME;echo x", "*", "'\"", ""};
  // After "-c" and the script, the shell takes the next argument as $0 and the rest as "$@". So
  // `out` names the output file and the tricky strings are the ones looped over.
  std::vector<std::string> args = {"sh", "-c", script, out};
  args.insert(args.end(), tricky.begin(), tricky.end());

  auto process = Start(Sh(), args, {"XQT_PROBE=given value", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(recorder_.exited.Wait());
  EXPECT_EQ(recorder_.status, 0);
  // One line for each argument; the empty string at the end must still show up, as an empty line.
  std::string expected;
  for (const std::string& a : tricky)
    expected += a + "\n";
  EXPECT_EQ(xqt::testing::ReadFile(out), expected);
  EXPECT_EQ(xqt::testing::ReadFile(out + ".env"), "given value");

  // Without an environment of its own the child inherits ours.
  ASSERT_EQ(setenv("XQT_PROBE", "inherited", 1), 0);
  Recorder inherit;
  inherit.callback_looper = worker_;
  auto second =
      Start(Sh(), {"sh", "-c", "printf '%s' \"$XQT_PROBE\" > \"$0\"", out}, {}, false, &inherit);
  ASSERT_TRUE(inherit.exited.Wait());
  // Taken back only after the child has ended, since the spawn reads this process's environment at
  // a time the test does not see.
  unsetenv("XQT_PROBE");
  EXPECT_EQ(xqt::testing::ReadFile(out), "inherited");
}

TEST_F(ProcessTest, EmptyArgumentsRunThePathAlone) {
  const std::string script = dir_.path() + "/argv0.sh";
  xqt::testing::WriteText(script, "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > \"$0.out\"\n");
  // The file is started directly, not through sh, so it needs the execute permission.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto process = Start(script);
  ASSERT_TRUE(recorder_.exited.Wait());
  EXPECT_EQ(recorder_.status, 0);
  EXPECT_EQ(xqt::testing::ReadFile(script + ".out"), script + "|0");
}

TEST_F(ProcessTest, PathsThatAreNotAbsoluteOrMissingFailToStart) {
  struct Case {
    std::string path;
    int result;
    const char* logged;
  };
  const Case cases[] = {
      {"true", UV_EINVAL, "create process error:EINVAL"},  // never searched in PATH
      {"bin/true", UV_EINVAL, "create process error:EINVAL"},
      {"", UV_EINVAL, "create process error:EINVAL"},
      {dir_.path() + "/missing", UV_ENOENT, "create process error:ENOENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new capture for each case, so the expected count of 1 belongs to this start alone.
    xqt::testing::LogCapture log;
    Recorder recorder;
    recorder.callback_looper = worker_;
    auto process = Start(c.path, {}, {}, false, &recorder);
    ASSERT_TRUE(recorder.created.Wait());
    EXPECT_EQ(recorder.created_result, c.result);
    EXPECT_EQ(log.Count(4, c.logged), 1);
    // No exit follows, and Kill without a child does nothing.
    process->Kill();
    // The io looper first, then the worker: work on the first can still queue a report on the
    // second.
    DrainIo();
    xqt::testing::DrainLooper(worker_);
    EXPECT_EQ(recorder.exits, 0);
  }
}

// Each string of the argument vector and the environment is bounded, and
// none may be cut short by a NUL byte.
TEST_F(ProcessTest, ArgumentsPastTheBoundOrWithNulBytesAreRefused) {
  const std::string true_path = xqt::testing::FindProgram("true");
  // The longest string allowed, without its closing NUL; with it that makes 131072 bytes. An
  // environment entry counts as a whole, so "X=" plus bound - 2 letters is exactly at the bound.
  const size_t bound = 131071;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int result;
  };
  const Case cases[] = {
      {"argument at the bound", {"true", std::string(bound, 'a')}, {}, 0},
      {"argument past the bound", {"true", std::string(bound + 1, 'a')}, {}, UV_E2BIG},
      {"environment entry at the bound", {}, {"X=" + std::string(bound - 2, 'v')}, 0},
      {"environment entry past the bound", {}, {"X=" + std::string(bound - 1, 'v')}, UV_E2BIG},
      {"NUL in an argument", {"true", std::string("a\0b", 3)}, {}, UV_EINVAL},
      {"NUL in the environment", {}, {std::string("X=a\0b", 5)}, UV_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.callback_looper = worker_;
    auto process = Start(true_path, c.args, c.env, false, &recorder);
    ASSERT_TRUE(recorder.created.Wait());
    EXPECT_EQ(recorder.created_result, c.result);
    if (c.result == 0) {
      ASSERT_TRUE(recorder.exited.Wait());
      EXPECT_EQ(recorder.status, 0);
    }
  }
  Recorder nul_path;
  nul_path.callback_looper = worker_;
  // Cut at the NUL, this path would be that of `true` and would start; it has to be refused
  // instead.
  auto process = Start(true_path + std::string("\0x", 2), {}, {}, false, &nul_path);
  ASSERT_TRUE(nul_path.created.Wait());
  EXPECT_EQ(nul_path.created_result, UV_EINVAL);
}

TEST_F(ProcessTest, KillEndsTheChildWithSigkillAndKillAfterTheEndIsLogged) {
  auto process = Start(xqt::testing::FindProgram("sleep"), {"sleep", "30"});
  ASSERT_TRUE(recorder_.created.Wait());
  ASSERT_EQ(recorder_.created_result, 0);
  process->Kill();
  ASSERT_TRUE(recorder_.exited.Wait());
  // SIGKILL is 9, so the status is 137.
  EXPECT_EQ(recorder_.status, 128 + SIGKILL);

  xqt::testing::LogCapture log;
  process->Kill();
  DrainIo();
  EXPECT_EQ(log.Count(4, "kill process:ESRCH"), 1);
  // The late Kill is logged, but must not bring a second exit report.
  EXPECT_EQ(recorder_.exits, 1);
}

TEST_F(ProcessTest, TokensAreDistinctHexadecimal) {
  auto first = Start(xqt::testing::FindProgram("true"));
  Recorder other;
  other.callback_looper = worker_;
  auto second = Start(xqt::testing::FindProgram("true"), {}, {}, false, &other);
  // A set drops equal strings, so a size of 2 shows that the tokens differ.
  std::set<std::string> tokens = {first->GetToken(), second->GetToken()};
  EXPECT_EQ(tokens.size(), 2u);
  for (const std::string& token : tokens) {
    EXPECT_EQ(token.size(), 24u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
  // Both exits are awaited so that no child outlasts the recorder it reports to.
  ASSERT_TRUE(recorder_.exited.Wait());
  ASSERT_TRUE(other.exited.Wait());
}

// Fields 1 (pid) and 6 (session) of /proc/<pid>/stat; the name in field 2
// holds no space here ("sh").
std::pair<long, long> PidAndSession(const std::string& stat) {
  std::istringstream in(stat);
  long pid = 0, pgrp = 0, session = 0, ppid = 0;
  std::string name, state;
  in >> pid >> name >> state >> ppid >> pgrp >> session;
  return {pid, session};
}

TEST_F(ProcessTest, ReleasedChildrenGoOnAndDetachedOnesLeadANewSession) {
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    // The script writes to a .tmp file and then renames it, so once `out` exists it is complete
    // and the polling below cannot read half a line.
    const std::string out = dir_.path() + (detached ? "/detached" : "/attached");
    Recorder silent;
    silent.callback_looper = worker_;
    // Released at once: the child still starts, and nobody is told.
    Start(Sh(),
          {"sh", "-c", "sleep 0.2; cat /proc/$$/stat > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"", out}, {},
          detached, &silent)
        .reset();
    ASSERT_TRUE(xqt::testing::Eventually([&] { return std::filesystem::exists(out); }));
    auto [pid, session] = PidAndSession(xqt::testing::ReadFile(out));
    EXPECT_GT(pid, 0);
    // The leader of a session has a session number equal to its pid. An attached child stays in
    // the session it was started from, so its two numbers differ.
    EXPECT_EQ(session == pid, detached);
    xqt::testing::DrainLooper(worker_);
    EXPECT_FALSE(silent.created.Done());
    EXPECT_EQ(silent.exits, 0);
  }
}

TEST_F(ProcessTest, StartedOnTheLooperItselfTheChildIsRunningOnReturn) {
  std::shared_ptr<Process> process;
  RunOnIo([&] {
    // Nothing else can run on the io looper between these two calls, so Kill works only if Start
    // has already spawned the child.
    process = Start(xqt::testing::FindProgram("sleep"), {"sleep", "30"});
    // The spawn ran inline: the kill finds the child.
    process->Kill();
  });
  ASSERT_TRUE(recorder_.exited.Wait());
  EXPECT_EQ(recorder_.created_result, 0);
  EXPECT_EQ(recorder_.status, 128 + SIGKILL);
}

// A looper that shuts down closes the handle of a child still running (the
// sanitizer's leak check sees a record left open).
TEST_F(ProcessTest, LooperShutdownClosesTheHandleOfARunningChild) {
  auto process = Start(xqt::testing::FindProgram("sleep"), {"sleep", "1"});
  ASSERT_TRUE(recorder_.created.Wait());
  ASSERT_EQ(recorder_.created_result, 0);
  // Takes the loopers down in the middle of the test, while the child still sleeps. SetUp at the
  // end starts them again, so that the fixture's own TearDown finds loopers to stop.
  LooperFixture::TearDown();
  // Nothing runs any more; these neither crash nor report.
  process->Kill();
  process.reset();
  EXPECT_EQ(recorder_.exits, 0);
  LooperFixture::SetUp();
}

}  // namespace
