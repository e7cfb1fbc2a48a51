// The node's error words a client acts on are its two texts of a node outside a cluster, whole:
// a text that only holds, begins or ends like them, or differs in case or by a byte, is an error
// like any other.
#include <gtest/gtest.h>

#include <string>

#include "protocol/node_error_words.h"

namespace korvel {
namespace {

TEST(NodeErrorWords, OnlyTheTwoWholeTextsSayTheNodeIsOutsideACluster) {
  struct Case {
    std::string text;
    bool outside;
  };
  const Case cases[] = {
      {"cluster mode not enabled", true},
      {"not in cluster mode", true},
      {"cluster mode not enabled ", false},
      {" not in cluster mode", false},
      {"Cluster mode not enabled", false},
      {"error: cluster mode not enabled", false},
      {"cluster mode not enabled: ask the node's owner", false},
      {"not in cluster mode.", false},
      {std::string("not in cluster mode\0", 20), false},
      {"cluster mode", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protocol::says_not_in_cluster_mode(c.text), c.outside) << c.text;
  }
}

// The node names the session before its words ("session <id>: owner is not known yet"), so the
// words anywhere in its text tell the refusal worth another try; any other is a plain refusal.
TEST(NodeErrorWords, OwnerNotKnownYetAnywhereInTheTextIsItsOwnKind) {
  using protocol::NodeRefusalKind;
  struct Case {
    std::string text;
    NodeRefusalKind kind;
  };
  const Case cases[] = {
      {"session 11111111-2222-3333-4444-555555555555: owner is not known yet",
       NodeRefusalKind::owner_not_known_yet},
      {"owner is not known yet", NodeRefusalKind::owner_not_known_yet},
      {"owner is not known yet; try again", NodeRefusalKind::owner_not_known_yet},
      {"owner is not known", NodeRefusalKind::plain},
      {"Owner is not known yet", NodeRefusalKind::plain},
      {"session not found", NodeRefusalKind::plain},
      {"", NodeRefusalKind::plain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protocol::refusal_kind(c.text), c.kind) << c.text;
  }
}

}  // namespace
}  // namespace korvel
