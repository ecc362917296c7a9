#include "core/threading/uv_handle.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/threading/event_loop_of.h"
#include "tests/support/latch.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

using xqt::testing::Latch;

// What a handle's record holds for its owner: counts the closed hook.
struct Owner {
  int closed = 0;
};
using Timer = UvHandle<uv_timer_t, std::shared_ptr<Owner>>;

void CountClosed(Timer* timer) {
  ++timer->held()->closed;
}

// Each handle's closed hook runs once, whether its owner closes it or the
// looper does when it shuts down, and the record then lets go of its owner.
TEST(UvHandleTest, AHandleIsClosedOnceByItsOwnerOrByTheLooperAndFreed) {
  struct Case {
    const char* name;
    bool owner_closes;
  };
  for (const Case& c : {Case{"closed by its owner", true}, Case{"open at shutdown", false}}) {
    SCOPED_TRACE(c.name);
    LooperThread::InitializeLoopers("uvhandle");
    std::shared_ptr<Looper> io = LooperThread::IOLooper();
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> watched = owner;
    Latch opened(1);
    io->PostRunnable(
        [&] {
          Timer* timer = Timer::Open(EventLoopOf(io), &uv_timer_init, owner, &CountClosed);
          ASSERT_NE(timer, nullptr);
          uv_timer_start(
              timer->get(), [](uv_timer_t*) {}, 100000, 0);
          if (c.owner_closes) {
            timer->Close();
            timer->Close();  // once only
          }
          opened.CountDown();
        },
        0);
    ASSERT_TRUE(opened.Wait());
    LooperThread::UnInitializeLoopers();
    EXPECT_EQ(owner->closed, 1);
    owner.reset();
    EXPECT_TRUE(watched.expired());
    io.reset();
  }
}

}  // namespace
}  // namespace base::threading
