// The bounds of a listing across the cluster's nodes: how many nodes it asks, and how long each
// of them may take out of the one deadline.

#include <gtest/gtest.h>

#include "client/factory/node_walk.h"

namespace korvel::factory {
namespace {

using std::chrono::milliseconds;

TEST(NodeWalk, KeepsTheFirstNodesAndCountsTheRest) {
  // Exactly the bound is still within it: nothing is cut and the count of the rest is zero.
  std::vector<int> few(kNodesAsked);
  EXPECT_EQ(keep_nodes_asked(few), 0u);
  EXPECT_EQ(few.size(), kNodesAsked);
  std::vector<int> many(kNodesAsked + 37);
  // Each element holds its own index, so the last one kept shows that the cut came off the end.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int>(i);
  EXPECT_EQ(keep_nodes_asked(many), 37u);
  ASSERT_EQ(many.size(), kNodesAsked);
  EXPECT_EQ(many.back(), static_cast<int>(kNodesAsked) - 1);
  // The texts spell the bound out as 10000, so changing the number they report means changing
  // these strings too.
  EXPECT_EQ(nodes_not_asked_text(37), "37 more nodes past the first 10000 were not asked");
  EXPECT_EQ(nodes_not_asked_text(1), "1 more node past the first 10000 was not asked");
}

TEST(NodeWalk, EachNodeWaitsItsShareOfWhatIsLeft) {
  // A fixed start keeps the waits independent of the real clock.
  const auto start = NodeWalkDeadline::Clock::time_point{};
  const NodeWalkDeadline deadline(milliseconds(8000), start);
  struct Case {
    const char* name;
    std::size_t left;
    milliseconds elapsed;
    milliseconds wait;
  };
  // The wait is the remaining time divided by the nodes left, raised to an eighth of the whole and
  // then capped at what remains. For 64 nodes, 8000 / 64 = 125 ms becomes 1000 ms; with 7500 ms
  // gone the same floor is cut to the 500 ms left.
  const Case cases[] = {
      {"one node waits the whole", 1, milliseconds(0), milliseconds(8000)},
      {"what is left is shared", 4, milliseconds(0), milliseconds(2000)},
      {"time others left over goes on", 2, milliseconds(4000), milliseconds(2000)},
      {"many nodes: at least an eighth", 64, milliseconds(0), milliseconds(1000)},
      {"a served cluster's nodes: at least an eighth", 5001, milliseconds(0), milliseconds(1000)},
      {"never past the deadline", 64, milliseconds(7500), milliseconds(500)},
      {"nothing once it has passed", 3, milliseconds(8000), milliseconds(0)},
      {"nothing long after", 1, milliseconds(90000), milliseconds(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deadline.next_wait(c.left, start + c.elapsed), c.wait) << c.name;
  }
  EXPECT_EQ(deadline.due(), start + milliseconds(8000));
}

}  // namespace
}  // namespace korvel::factory
