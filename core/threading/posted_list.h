// The lock-free list that a looper's undelayed posts from other threads wait on.
#ifndef XQT_CORE_THREADING_POSTED_LIST_H_
#define XQT_CORE_THREADING_POSTED_LIST_H_

#include <atomic>
#include <cstdint>

namespace base::threading {

// PostedList is a multi-producer list of intrusive nodes (each with a
// `Node* next`) that consumers empty at once. Any thread may push, take and
// close; each take gets what was pushed since the take before it.
//
// A push costs one compare-and-swap on the head; taking costs one atomic
// step however many nodes wait. Once closed the list refuses every push, so
// a closer that takes the list afterwards has every node ever accepted.
template <typename Node>
class PostedList {
 public:
  PostedList() = default;
  PostedList(const PostedList&) = delete;
  PostedList& operator=(const PostedList&) = delete;

  // False once closed, and the node is left to the caller. `was_empty`
  // tells whether nothing waited before this node: the pusher that starts
  // the list is the one who must make sure the consumer will look.
  bool Push(Node* node, bool* was_empty) { return PushChain(node, node, was_empty); }

  // Pushes `first` to `last`, already linked through `next`, in one step.
  bool PushChain(Node* first, Node* last, bool* was_empty) {
    uintptr_t head = head_.load(std::memory_order_relaxed);
    for (;;) {
      if (head & kClosed)
        return false;
      last->next = reinterpret_cast<Node*>(head);
      // Sequentially consistent: the pusher reads the consumer's "may
      // sleep" flag next, and the consumer reads the list after writing it.
      if (head_.compare_exchange_weak(head, reinterpret_cast<uintptr_t>(first),
                                      std::memory_order_seq_cst, std::memory_order_relaxed)) {
        *was_empty = head == 0;
        return true;
      }
    }
  }

  // Everything pushed so far, oldest first (null when nothing waits); the
  // list stays open or closed as it was.
  Node* TakeAll() {
    Node* newest = TakeAllNewestFirst();
    Node* oldest = nullptr;
    while (newest) {
      Node* next = newest->next;
      newest->next = oldest;
      oldest = newest;
      newest = next;
    }
    return oldest;
  }

  // The same, newest first, as the nodes are linked when pushed.
  Node* TakeAllNewestFirst() {
    uintptr_t head = head_.load(std::memory_order_relaxed);
    if ((head & ~kClosed) == 0)
      return nullptr;
    head = head_.fetch_and(kClosed, std::memory_order_acquire);
    return reinterpret_cast<Node*>(head & ~kClosed);
  }

  void Close() { head_.fetch_or(kClosed, std::memory_order_seq_cst); }

  bool Empty() const { return (head_.load(std::memory_order_seq_cst) & ~kClosed) == 0; }

 private:
  // Nodes are aligned to more than one byte, so the lowest bit is free.
  static constexpr uintptr_t kClosed = 1;
  static_assert(alignof(Node) > 1, "the closed mark lives in the pointer's lowest bit");

  std::atomic<uintptr_t> head_{0};
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_POSTED_LIST_H_
