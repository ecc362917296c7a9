/*
 * Runs work on looper threads while the test thread waits, and starts and stops the loopers around
 * each test. RunOnLooper and DrainLooper post a task that counts a latch down and block on it;
 * PumpUntil instead delivers messages on the calling thread.
 */
#include "tests/support/looper_fixture.h"

#include "tests/support/latch.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/message_pump.h"

namespace xqt::testing {

void RunOnLooper(const std::shared_ptr<base::threading::Looper>& looper,
                 const std::function<void()>& task) {
  ASSERT_NE(looper, nullptr);
  Latch done(1);
  // An id of 0 counts as a refusal. A failed ASSERT leaves only this function, so the calling test
  // goes on.
  ASSERT_NE(looper->PostRunnable(
                [&] {
                  task();
                  done.CountDown();
                },
                0),
            0u);
  ASSERT_TRUE(done.Wait());
}

void DrainLooper(const std::shared_ptr<base::threading::Looper>& looper, int64_t delay_ms) {
  ASSERT_NE(looper, nullptr);
  Latch done(1);
  ASSERT_NE(looper->PostRunnable([&done] { done.CountDown(); }, delay_ms), 0u);
  ASSERT_TRUE(done.Wait());
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    // `done` is tested before the deadline, so a condition that already holds succeeds even with a
    // bound of 0.
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    base::threading::PumpOneMessage(10);
  }
  return true;
}

void LooperFixture::SetUp() {
  base::threading::LooperThread::InitializeLoopers(name_);
  io_ = base::threading::LooperThread::IOLooper();
  ASSERT_NE(io_, nullptr);
}

void LooperFixture::TearDown() {
  // The fixture gives up its own share of the io looper before the loopers are shut down.
  io_.reset();
  base::threading::LooperThread::UnInitializeLoopers();
}

}  // namespace xqt::testing
