// Nodes a per-node listing addresses with their labels, trust-zone member labels, and the
// overview's project filter.

#include <gtest/gtest.h>

#include "client/factory/node_selection.h"
#include "tests/factory/board_fixture.h"

namespace korvel::factory {
namespace {

using namespace testing;

// labels() prints just the first character of an id, so each of these ids starts with its own
// digit.
constexpr std::string_view kSelf = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view kNamedPeer = "20000000-0000-4000-8000-000000000002";
constexpr std::string_view kBarePeer = "30000000-0000-4000-8000-000000000003";
constexpr std::string_view kAwayPeer = "40000000-0000-4000-8000-000000000004";

// The answering node is Desk, which is not in the peer list. One peer has no name and another is
// disconnected.
proto::ClusterInfo cluster() {
  proto::ClusterInfo c;
  c.node_id = uuid(kSelf);
  c.display_name = "Desk";
  c.peers = {node(kNamedPeer, "Lab"), node(kBarePeer, std::nullopt), node(kAwayPeer, "Away")};
  // Index 2 is Away, so this line depends on the order of the list above.
  c.peers[2].connected = false;
  return c;
}

// A refusal comes back as its message, so one string comparison covers both outcomes as well as
// the order of the nodes.
std::string labels(const Result<NodeLabels>& result) {
  if (!result) return result.error().message;
  std::string out;
  for (const auto& [id, label] : *result)
    out += json::to_string(id).substr(0, 1) + "=" + label + ";";
  return out;
}

TEST(FactoryNodeSelection, NamedNodeOrEveryConnectedOne) {
  const auto c = cluster();
  // Without a name the answering node comes first and disconnected Away is left out. The nameless
  // peer is labelled with its whole id.
  EXPECT_EQ(labels(resolve_named_node_or_all(c, std::nullopt)),
            "1=Desk;2=Lab;3=30000000-0000-4000-8000-000000000003;");
  // Naming a node reaches it even while it is disconnected, and letter case does not matter.
  EXPECT_EQ(labels(resolve_named_node_or_all(c, "away")), "4=Away;");
  // The start of an id works in place of a name.
  EXPECT_EQ(labels(resolve_named_node_or_all(c, "3000")),
            "3=30000000-0000-4000-8000-000000000003;");
  EXPECT_EQ(labels(resolve_named_node_or_all(c, "attic")), "no node named attic in this cluster");
  auto lonely = c;
  for (auto& peer : lonely.peers) peer.connected = false;
  EXPECT_EQ(labels(resolve_named_node_or_all(lonely, std::nullopt)), "1=Desk;");
}

// The answering node's name stands over a peer listed with its id, and the first of two peers
// with one id over the second, as a walk along the list finds them.
TEST(FactoryNodeSelection, NodeNamesByIdTakeTheFirstListed) {
  auto c = cluster();
  // Both duplicates go to the end of the list, so a lookup in which later entries replace earlier
  // ones would answer Second Lab and Not Desk.
  c.peers.push_back(node(kNamedPeer, "Second Lab"));
  c.peers.push_back(node(kSelf, "Not Desk"));
  const ClusterNodeNames names(c);
  constexpr std::string_view kStranger = "60000000-0000-4000-8000-000000000006";
  const struct {
    std::string_view id;
    std::string label;
  } cases[] = {{kSelf, "Desk"},
               {kNamedPeer, "Lab"},
               {kBarePeer, std::string(kBarePeer)},
               {kAwayPeer, "Away"},
               {kStranger, std::string(kStranger)}};
  for (const auto& expected : cases) {
    // A nameless peer and an unknown id both fall back to the id text, so label() cannot tell them
    // apart.
    EXPECT_EQ(names.label(uuid(expected.id)), expected.label) << expected.id;
  }
  // name() does tell them apart: null for an id the cluster does not list, a pointer to an empty
  // optional for a listed node without a name.
  EXPECT_EQ(names.name(uuid(kStranger)), nullptr);
  ASSERT_NE(names.name(uuid(kBarePeer)), nullptr);
  EXPECT_FALSE(names.name(uuid(kBarePeer))->has_value());
}

TEST(FactoryNodeSelection, TrustZoneMembers) {
  const auto c = cluster();
  proto::TrustZone zone{uuid("90000000-0000-4000-8000-000000000001"), "core", {}};
  proto::TrustZone empty{uuid("90000000-0000-4000-8000-000000000002"), "edge", {}};
  proto::TrustZonesConfig layout;
  layout.zones = {zone, empty};
  // Desk is listed second here but expected first, so the labels do not follow the layout's order.
  // An id unknown to the cluster still counts as a member, while the node assigned to another zone
  // is left out.
  layout.nodes = {{uuid(kBarePeer), zone.id},
                  {uuid(kSelf), zone.id},
                  {uuid("50000000-0000-4000-8000-000000000005"), zone.id},
                  {uuid(kNamedPeer), uuid("90000000-0000-4000-8000-0000000000ff")}};
  const ClusterNodeNames names(c);
  EXPECT_EQ(trust_zone_member_labels(layout, zone, names),
            (std::vector<std::string>{"Desk (10000000-0000-4000-8000-000000000001)",
                                      "30000000-0000-4000-8000-000000000003",
                                      "50000000-0000-4000-8000-000000000005"}));
  EXPECT_TRUE(trust_zone_member_labels(layout, empty, names).empty());
}

TEST(FactoryNodeSelection, OverviewProjectFilter) {
  proto::FactoryProjectOverview entry;
  entry.project = forge_project("abcdef00-0000-4000-8000-000000000001", "Web App");
  struct Case {
    std::string lowered;
    bool matches;
  } cases[] = {{"web app", true},   {"web", false}, {"a", true},
               {"abcdef00-", true}, {"", true},     {"webapp", false}};
  // A name must match whole, spaces included, so "web" and "webapp" fail. An id matches by its
  // start, which is why "a" passes.
  for (const Case& c : cases) {
    EXPECT_EQ(overview_project_matches(entry, c.lowered), c.matches) << c.lowered;
  }
}

}  // namespace
}  // namespace korvel::factory
