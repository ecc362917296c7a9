#include "xqt/base/qr_thread_checker.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/support/latch.h"

namespace {

// Runs `body` on a thread of its own and waits for it.
template <typename F>
void OnOtherThread(F body) {
  std::thread thread(body);
  thread.join();
}

TEST(QrThreadCheckerTest, AnswersTrueOnlyOnTheCreatingThread) {
  base::QrThreadChecker made_here;
  EXPECT_TRUE(made_here.IsCreationThreadCurrent());
  bool elsewhere = true;
  OnOtherThread([&] { elsewhere = made_here.IsCreationThreadCurrent(); });
  EXPECT_FALSE(elsewhere);
}

TEST(QrThreadCheckerTest, MadeOnAnotherThreadIsForeignHere) {
  std::unique_ptr<base::QrThreadChecker> made_there;
  bool there = false;
  OnOtherThread([&] {
    made_there = std::make_unique<base::QrThreadChecker>();
    there = made_there->IsCreationThreadCurrent();
  });
  EXPECT_TRUE(there);
  EXPECT_FALSE(made_there->IsCreationThreadCurrent());
}

// Assignment carries the creator across: a copy assigned on thread B over a
// checker made on B still names thread A.
TEST(QrThreadCheckerTest, CopyAssignedElsewhereStillNamesTheCreator) {
  base::QrThreadChecker made_on_a;
  bool copy_on_b = true;
  bool own_on_b = false;
  std::unique_ptr<base::QrThreadChecker> copy;
  OnOtherThread([&] {
    copy = std::make_unique<base::QrThreadChecker>();
    own_on_b = copy->IsCreationThreadCurrent();
    *copy = made_on_a;
    copy_on_b = copy->IsCreationThreadCurrent();
  });
  EXPECT_TRUE(own_on_b);
  EXPECT_FALSE(copy_on_b);
  EXPECT_TRUE(copy->IsCreationThreadCurrent());
}

// No shared state: threads asking at once each get their own answer, and a
// copy made by construction names the creator too.
TEST(QrThreadCheckerTest, ThreadsAskingAtOnceEachGetTheirOwnAnswer) {
  const base::QrThreadChecker shared;
  constexpr int kThreads = 8;
  xqt::testing::Latch all_started(kThreads);
  std::vector<int> answers(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      base::QrThreadChecker own;
      all_started.CountDown();
      all_started.Wait();
      base::QrThreadChecker copied(shared);
      // 0: shared says foreign, own says current, copy says foreign.
      answers[i] = (shared.IsCreationThreadCurrent() ? 1 : 0) +
                   (own.IsCreationThreadCurrent() ? 0 : 2) +
                   (copied.IsCreationThreadCurrent() ? 4 : 0);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(answers, std::vector<int>(kThreads, 0));
  EXPECT_TRUE(shared.IsCreationThreadCurrent());
}

}  // namespace
