#ifndef XQT_COMMON_LOG_LOG_THREAD_H_
#define XQT_COMMON_LOG_LOG_THREAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "xqt/log/log_info.h"
#include "xqt/threading/thread.h"

namespace base::log {

// The logger's worker: one named thread that handles records and runs other
// tasks in the order their posts completed.
//
// Post may be called from any thread and never blocks on other posters: the
// queue is a lock-free multi-producer list, one atomic exchange per post.
// Stop handles everything whose Post returned true and then joins the
// thread; posts after Stop are refused. Stop must not be called from the
// worker itself.
class LogThread {
 public:
  using Task = std::function<void()>;

  struct Item {
    std::atomic<Item*> next{nullptr};
    bool is_record = false;
    LogInfo record;  // filled by the poster when is_record
    Task task;
  };
  using RecordHandler = std::function<void(LogInfo& record)>;

  LogThread(std::string name, RecordHandler on_record);
  ~LogThread();
  LogThread(const LogThread&) = delete;
  LogThread& operator=(const LogThread&) = delete;

  // An empty record item for the caller to fill and Post.
  static std::unique_ptr<Item> NewRecord();

  // False when the worker has stopped; the item is then dropped.
  bool Post(Task task);
  bool Post(std::unique_ptr<Item> item);
  void Stop();

 private:
  Item* PopOne();
  void Handle(Item* item);
  void Loop();

  RecordHandler on_record_;

  // Producers exchange `head_`; the worker alone reads from `tail_`, which
  // starts at the stub item.
  alignas(64) std::atomic<Item*> head_;
  alignas(64) Item* tail_;
  Item stub_;

  // Posts in progress, counted in slots spread over cache lines so that
  // posting threads do not contend on one counter; Stop waits until no
  // accepted post is still on its way into the queue.
  struct alignas(64) PostingSlot {
    std::atomic<uint32_t> count{0};
  };
  static constexpr size_t kPostingSlots = 16;
  PostingSlot posting_[kPostingSlots];
  alignas(64) std::atomic<bool> stopping_{false};
  std::atomic<bool> sleeping_{false};
  bool closed_ = false;  // under mutex_: no post can arrive any more
  std::mutex mutex_;
  std::condition_variable cond_;

  std::mutex stop_mutex_;  // serialises Stop callers
  std::string name_;
  std::unique_ptr<threading::Thread> thread_;
};

}  // namespace base::log

#endif  // XQT_COMMON_LOG_LOG_THREAD_H_
