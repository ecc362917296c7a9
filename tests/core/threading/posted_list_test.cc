/*
 * Exercises an intrusive list that several threads push to and one thread empties in a single
 * take. Nodes are linked through their own next field, so the tests own the storage and must keep
 * it alive while the list refers to it. One test steps through empty, filled and closed on a
 * single thread; the other races pushers against a taker and numbers each pusher's nodes to reveal
 * loss or reordering.
 */
#include "core/threading/posted_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace base::threading {
namespace {

struct Node {
  Node* next = nullptr;
  int poster = 0;
  int value = 0;
};

std::vector<int> Values(Node* node) {
  std::vector<int> values;
  for (; node; node = node->next)
    values.push_back(node->value);
  return values;
}

TEST(PostedListTest, TakesOldestFirstTellsWhoStartsItAndRefusesOnceClosed) {
  PostedList<Node> list;
  Node nodes[4];
  for (int i = 0; i < 4; ++i)
    nodes[i].value = i;
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.TakeAll(), nullptr);
  bool was_empty = false;
  ASSERT_TRUE(list.Push(&nodes[0], &was_empty));
  EXPECT_TRUE(was_empty);
  ASSERT_TRUE(list.Push(&nodes[1], &was_empty));
  EXPECT_FALSE(was_empty);
  EXPECT_EQ(Values(list.TakeAll()), (std::vector<int>{0, 1}));
  EXPECT_TRUE(list.Empty());
  ASSERT_TRUE(list.Push(&nodes[2], &was_empty));
  EXPECT_TRUE(was_empty);  // a take empties it: the next pusher starts it again
  list.Close();
  EXPECT_FALSE(list.Push(&nodes[3], &was_empty));
  EXPECT_FALSE(list.Empty());  // what came before the close stays to be taken
  EXPECT_EQ(Values(list.TakeAll()), (std::vector<int>{2}));
  EXPECT_TRUE(list.Empty());
  EXPECT_FALSE(list.Push(&nodes[3], &was_empty));  // closed survives the take
}

TEST(PostedListTest, RacingPushersAndATakerLoseNothingAndKeepEachPushersOrder) {
  constexpr int kPushers = 4;
  constexpr int kPushes = 20000;
  PostedList<Node> list;
  // Sized up front and not resized later, so the node addresses handed to the list stay valid.
  std::vector<std::vector<Node>> nodes(kPushers, std::vector<Node>(kPushes));
  std::atomic<int> pushers_done{0};
  std::vector<std::thread> pushers;
  for (int p = 0; p < kPushers; ++p) {
    pushers.emplace_back([&, p] {
      bool was_empty = false;
      for (int i = 0; i < kPushes; ++i) {
        nodes[p][i].poster = p;
        nodes[p][i].value = i;
        ASSERT_TRUE(list.Push(&nodes[p][i], &was_empty));
      }
      ++pushers_done;
    });
  }
  int last[kPushers] = {-1, -1, -1, -1};
  int taken = 0;
  int out_of_order = 0;
  for (;;) {
    // Read before the take: once all pushers are done, the TakeAll that follows gets the last
    // nodes. Read after it, the flag could hide nodes pushed in between.
    const bool finished = pushers_done.load() == kPushers;
    for (Node* node = list.TakeAll(); node; node = node->next, ++taken) {
      if (node->value <= last[node->poster])
        ++out_of_order;
      last[node->poster] = node->value;
    }
    if (finished)
      break;
  }
  for (auto& pusher : pushers)
    pusher.join();
  EXPECT_EQ(taken, kPushers * kPushes);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_TRUE(list.Empty());
}

}  // namespace
}  // namespace base::threading
