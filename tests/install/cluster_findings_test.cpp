/*
 * Checks how trouble in a cluster's roster is found and put into words. Peer addresses are reduced
 * to host keys, and find_cluster_problems uses shared hosts, identity conflicts, unowned addresses
 * and versions to build an ordered list of findings. Each finding is then turned into a
 * description, a mark or a repair question. The tests build rosters by hand, so the order of the
 * peers in them matters to the expected results.
 */
#include <gtest/gtest.h>

#include "client/cluster_doctor/findings.h"
#include "core/text/terminal_text.h"
#include "protocol/json/uuid.h"

namespace korvel::cluster_doctor {
namespace {

// Only an empty or numeric ending after the last colon counts as a port, so "boxa:web" stays whole
// while "a:b:9178" loses its end. The tunnel prefix is matched in lower case only: "tunnel:abc"
// has no host, but "Tunnel:x" is treated as a host and lowercased.
TEST(AddressHostKey, Forms) {
  struct Case {
    const char* address;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"BoxA:9178", "boxa"},     {"10.0.0.5", "10.0.0.5"},
      {"10.0.0.5:", "10.0.0.5"}, {"[FE80::1]:9178", "fe80::1"},
      {"[::1", "::1"},           {"[]:9178", std::nullopt},
      {"boxa:web", "boxa:web"},  {"a:b:9178", "a:b"},
      {":9178", std::nullopt},   {"", std::nullopt},
      {"   ", std::nullopt},     {"tunnel:abc", std::nullopt},
      {"Tunnel:x", "tunnel:x"},  {"  BoxA:1  ", "boxa"},
  };
  for (const Case& c : cases) EXPECT_EQ(address_host_key(c.address), c.key) << c.address;
}

// n becomes the last digit of the id, so it must be a single digit; equal numbers make the same
// node. A null name leaves the display name unset.
proto::NodeInfo peer(int n, const char* name, const char* address, bool connected,
                     std::optional<std::string> version = {}) {
  proto::NodeInfo node{};
  node.id = *json::parse_uuid("00000000-0000-4000-8000-00000000000" + std::to_string(n));
  if (name) node.display_name = name;
  node.address = address;
  node.peer_address = "";
  node.connected = connected;
  node.version = std::move(version);
  return node;
}

TEST(ClusterFindings, FourPassesInOrder) {
  proto::ClusterInfo cluster{};
  cluster.version = "1.15.71";
  cluster.peers.push_back(peer(1, "old", "BoxA:9178", false));
  cluster.peers.back().identity_conflict = std::string(64, 'a');  // reported as stale only
  cluster.peers.push_back(peer(2, "new", "boxa:9200", true, "1.15.70"));
  // A blank name counts as none, so the finding names this peer by its full id.
  cluster.peers.push_back(peer(3, "  ", "tunnel:xyz", false));
  cluster.peers.back().identity_conflict = "raw-identity";
  cluster.peers.push_back(peer(4, "c", "c:1", true, "1.15.69"));
  cluster.unowned_peer_addresses = {"10.0.0.9:9178"};
  auto findings = find_cluster_problems(cluster);
  // Findings are grouped by pass, not by peer: one stale entry, one changed identity, one leftover
  // address, then the two connected peers with other versions.
  ASSERT_EQ(findings.size(), 5u);
  EXPECT_EQ(describe_cluster_finding(findings[0]),
            "old is offline and its host boxa now runs new: a leftover entry from a reinstall or "
            "re-adoption");
  EXPECT_EQ(describe_cluster_finding(findings[1]),
            "00000000-0000-4000-8000-000000000003 presents a new identity raw-identity (pinned "
            "unknown); its links are refused and it shows offline. Expected only after that node "
            "was reinstalled or lost its data directory");
  EXPECT_EQ(finding_mark(findings[1]), "FAIL");
  EXPECT_TRUE(std::holds_alternative<LeftoverAddress>(findings[2]));
  EXPECT_EQ(describe_cluster_finding(findings[3]),
            "new runs 1.15.70, this node 1.15.71; mixed versions are not supported and can break "
            "terminals and agents");
  EXPECT_EQ(cluster_repair_prompt(findings[2]),
            "Remove 10.0.0.9:9178 from every node's roster? [y/N]: ");
  // Without a version of its own the node has nothing to compare with, so both version findings
  // drop out and three remain.
  cluster.version.reset();
  EXPECT_EQ(find_cluster_problems(cluster).size(), 3u);
}

// An offline peer is a stale entry of the first connected peer, in the roster's order, that shares
// one of its hosts and is not the same node.
TEST(ClusterFindings, AStaleEntryNamesTheFirstConnectedOtherPeerOnItsHosts) {
  struct Peer {
    int n;
    const char* name;
    const char* address;
    const char* peer_address;
    bool connected;
  };
  struct Case {
    const char* what;
    std::vector<Peer> peers;
    std::vector<std::string> stale;  // "label -> other label", in order
  };
  // In the second case old lists h1 before h2, yet on-h2 wins because it comes earlier in the
  // roster. In the third, the entry with the same id is passed over although it is connected and
  // on the same host.
  const Case cases[] = {
      {"the first of two on the host",
       {{1, "old", "h:1", "", false}, {2, "a", "H:2", "", true}, {3, "b", "h:3", "", true}},
       {"old -> a"}},
      {"by the roster's order, not the order of the hosts",
       {{1, "old", "h1:1", "h2:1", false},
        {2, "on-h2", "h2:9", "", true},
        {3, "on-h1", "h1:9", "", true}},
       {"old -> on-h2"}},
      {"never the same node under another entry",
       {{1, "old", "h:1", "", false}, {1, "same", "h:2", "", true}, {2, "other", "h:3", "", true}},
       {"old -> other"}},
      {"a connected peer later in the roster",
       {{2, "a", "x:1", "", true}, {1, "old", "h:1", "", false}, {3, "b", "x:2", "h:2", true}},
       {"old -> b"}},
      {"offline peers of one host are not each other's leftovers",
       {{1, "old", "h:1", "", false}, {2, "older", "h:2", "", false}},
       {}},
      {"each offline peer of a host",
       {{1, "old", "h:1", "", false}, {2, "older", "h:2", "", false}, {3, "new", "h:3", "", true}},
       {"old -> new", "older -> new"}},
  };
  for (const Case& c : cases) {
    proto::ClusterInfo cluster{};
    for (const Peer& p : c.peers) {
      cluster.peers.push_back(peer(p.n, p.name, p.address, p.connected));
      // Set after peer(), which always leaves this second address empty.
      cluster.peers.back().peer_address = p.peer_address;
    }
    std::vector<std::string> stale;
    for (const auto& finding : find_cluster_problems(cluster)) {
      // Other kinds of finding are skipped, so the cases pin only the stale entries and their
      // order.
      if (const auto* entry = std::get_if<StaleEntry>(&finding)) {
        stale.push_back(entry->label + " -> " + entry->other_label);
      }
    }
    EXPECT_EQ(stale, c.stale) << c.what;
  }
}

// Whatever a node reported for its name, its identity or an address, the repair question it is
// put into keeps its ending: the user is never asked a question whose "[y/N]: " was cut off.
TEST(ClusterFindings, ARepairQuestionKeepsItsEndingWhateverTheNodeReported) {
  const std::string huge(4000, 'x');
  const ClusterFinding findings[] = {
      StaleEntry{"id", huge, "host", "other"},
      IdentityChanged{"id", huge, huge, std::nullopt, true},
      LeftoverAddress{huge},
  };
  for (const auto& finding : findings) {
    // The prompt is checked after approval_text, in the form that is shown, so the long values
    // must already be shortened inside the prompt for its ending to survive.
    const auto shown = approval_text(cluster_repair_prompt(finding)).text();
    EXPECT_TRUE(shown.ends_with("[y/N]: ")) << shown.substr(shown.size() - 40);
  }
}

}  // namespace
}  // namespace korvel::cluster_doctor
