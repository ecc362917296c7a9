/*
 * Checks that the threads of libuv's worker pool all carry the expected name, and that the
 * computed pool size agrees with the size libuv derives from UV_THREADPOOL_SIZE.
 */
#include "core/threading/worker_pool_naming.h"

#include <gtest/gtest.h>

#include <uv.h>

#include <string>

#include "tests/support/thread_names.h"

namespace {

using xqt::testing::CountThreadsNamed;

TEST(WorkerPoolNamingTest, EveryPoolThreadCarriesTheName) {
  // Must come before anything uses the pool, since libuv reads the variable once, when it starts
  // the threads.
  setenv("UV_THREADPOOL_SIZE", "3", 1);
  ASSERT_EQ(base::threading::WorkerPoolSize(), 3u);
  base::threading::EnsureWorkerPoolThreadsNamed();
  base::threading::EnsureWorkerPoolThreadsNamed();  // once only
  // The kernel keeps 15 bytes of "base.uv_thread_pool".
  EXPECT_EQ(CountThreadsNamed("base.uv_thread_"), 3);

  // Work queued later runs on a named thread.
  uv_loop_t loop;
  uv_loop_init(&loop);
  uv_work_t work;
  static std::string name;
  uv_queue_work(
      &loop, &work,
      [](uv_work_t*) {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
        name = buffer;
      },
      nullptr);
  // Returns only when the queued work has finished, so name can be read without a lock.
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
  EXPECT_EQ(name, "base.uv_thread_");
}

TEST(WorkerPoolNamingTest, PoolSizeFollowsLibuvRules) {
  struct Case {
    const char* value;
    size_t size;
  } cases[] = {{nullptr, 4}, {"", 4}, {"0", 1}, {"16", 16}, {"5000", 1024}};
  // The size is worked out anew on each call: unset or empty gives 4, "0" is raised to 1 and
  // "5000" is cut to 1024.
  for (const Case& c : cases) {
    if (c.value)
      setenv("UV_THREADPOOL_SIZE", c.value, 1);
    else
      unsetenv("UV_THREADPOOL_SIZE");
    EXPECT_EQ(base::threading::WorkerPoolSize(), c.size) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
