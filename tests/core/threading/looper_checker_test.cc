/*
 * Checks how code can tell whether it runs on a given looper's thread, or on the thread that first
 * used a checker. The fixture starts the loopers before each of its tests and stops them
 * afterwards; its helper carries a question to the io thread and brings the answer back, so the
 * expectations stay on the test thread. The checks that abort are built and tested when
 * XQT_DCHECK_IS_ON is set.
 */
#include "core/threading/looper_checker.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

class LooperThreadCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The death tests' child process runs the test again from the start, so
    // the loopers' threads do not confuse the fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LooperThread::InitializeLoopers("lc");
    io_ = LooperThread::IOLooper();
  }
  void TearDown() override {
    io_.reset();
    LooperThread::UnInitializeLoopers();
  }
  // The value of `body` computed on the io looper's thread.
  template <typename F>
  auto OnIo(F body) {
    // The promise takes its type from body's result, so body has to return a value, even one that
    // only makes checks.
    std::promise<decltype(body())> result;
    auto answer = result.get_future();
    io_->Execute([&] { result.set_value(body()); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return answer.get();
  }

  std::shared_ptr<Looper> io_;
};

TEST_F(LooperThreadCheckTest, KnowsTheThreadOfEachLooper) {
  const std::shared_ptr<Looper> main = LooperThread::MainLooper();
  const std::shared_ptr<Looper> io = io_;
  struct Case {
    const char* where;
    bool on_io;
    bool on_main;
  };
  const Case cases[] = {
      {"test thread (the main looper's)", internal::CalledOnLooper(io.get()),
       internal::CalledOnLooper(main.get())},
      {"io looper", OnIo([&] { return internal::CalledOnLooper(io.get()); }),
       OnIo([&] { return internal::CalledOnLooper(main.get()); })},
  };
  EXPECT_FALSE(cases[0].on_io) << cases[0].where;
  EXPECT_TRUE(cases[0].on_main) << cases[0].where;
  EXPECT_TRUE(cases[1].on_io) << cases[1].where;
  EXPECT_FALSE(cases[1].on_main) << cases[1].where;
  // No looper, no thread: nothing may run "on" it.
  EXPECT_FALSE(internal::CalledOnLooper(nullptr));
  // Asked on a thread that does have a looper, null still matches nothing.
  EXPECT_FALSE(OnIo([] { return internal::CalledOnLooper(nullptr); }));
  // The empty looper runs nothing, so no thread is its own.
  LooperThread::UnInitializeLoopers();
  EXPECT_FALSE(internal::CalledOnLooper(LooperThread::IOLooper().get()));
  // Started again because TearDown shuts the loopers down once more.
  LooperThread::InitializeLoopers("lc");
}

#if XQT_DCHECK_IS_ON

TEST_F(LooperThreadCheckTest, PassesOnTheLoopersOwnThread) {
  const std::shared_ptr<Looper> io = io_;
  // A failed check aborts the process, so getting as far as the true is the proof.
  EXPECT_TRUE(OnIo([&] {
    XQT_DCHECK_CALLED_ON(io);
    return true;
  }));
}

TEST_F(LooperThreadCheckTest, AbortsOnAnotherThreadNamingTheMember) {
  const std::shared_ptr<Looper> io = io_;
  // The pattern ends in the name of the local variable, so renaming io breaks the match.
  EXPECT_DEATH(XQT_DCHECK_CALLED_ON(io), "thread check failed: .* must run on the thread of io");
}

TEST(BoundThreadCheckerTest, BindsToTheFirstCallerAndAbortsElsewhere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BoundThreadChecker checker;
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(checker);
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(checker);  // still the same thread
  EXPECT_TRUE(checker.CalledOnBoundThread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = checker.CalledOnBoundThread(); }).join();
  EXPECT_FALSE(elsewhere);
  // The child runs this test from the top, so its checker is bound to its own main thread before
  // the new thread trips it.
  EXPECT_DEATH(std::thread([&] { XQT_DCHECK_CALLED_ON_BOUND_THREAD(checker); }).join(),
               "thread check failed: .* must run on the thread of its first call");
}

TEST(BoundThreadCheckerTest, BindsToAThreadOtherThanTheCreator) {
  // Construction binds nothing; the first call does, and the checker stays bound after that thread
  // has ended.
  BoundThreadChecker checker;
  bool first = false;
  std::thread([&] { first = checker.CalledOnBoundThread(); }).join();
  EXPECT_TRUE(first);
  EXPECT_FALSE(checker.CalledOnBoundThread());
}

#endif  // XQT_DCHECK_IS_ON

}  // namespace
}  // namespace base::threading
