#include "client/commands/cluster_tables.h"

#include <fmt/format.h>

#include <ostream>

#include "core/text/terminal_text.h"
#include "protocol/json/uuid.h"

namespace korvel::commands {

namespace {

constexpr std::string_view kRow = "{:<38} {:<18} {:<24} {:<10}\n";

// A node's words in a cell, as the doctor's findings show them: on one line, with the format
// characters that would reorder or hide the rest of the row visible.
std::string cell_text(std::string_view text) {
  return visible_one_line_text(text);
}

std::string name_or_dash(const std::optional<std::string>& name) {
  return name ? cell_text(*name) : std::string("-");
}

void print_peers(const proto::ClusterInfo& cluster, std::ostream& out) {
  for (const auto& peer : cluster.peers) {
    out << fmt::format(fmt::runtime(kRow), json::to_string(peer.id),
                       name_or_dash(peer.display_name), cell_text(peer.address),
                       peer.connected ? "yes" : "no");
  }
}

}  // namespace

void print_cluster_status(const proto::ClusterInfo& cluster, std::ostream& out) {
  out << "Cluster Status\n==============\n";
  out << "  Node ID:        " << json::to_string(cluster.node_id);
  if (cluster.display_name) out << " (" << cell_text(*cluster.display_name) << ")";
  out << "\n\n";
  if (cluster.peers.empty()) {
    out << "No peers.\n";
    return;
  }
  out << fmt::format(fmt::runtime(kRow), "PEER ID", "NAME", "ADDRESS", "CONNECTED");
  print_peers(cluster, out);
}

void print_cluster_nodes(const proto::ClusterInfo& cluster, std::ostream& out) {
  out << "\nCluster Nodes\n=============\n";
  out << fmt::format(fmt::runtime(kRow), "NODE_ID", "NAME", "ADDRESS", "CONNECTED");
  out << fmt::format(
      fmt::runtime(kRow), json::to_string(cluster.node_id), name_or_dash(cluster.display_name),
      cluster.addresses.empty() ? std::string("-") : cell_text(cluster.addresses.front()), "yes");
  print_peers(cluster, out);
}

std::vector<json::Uuid> connected_node_ids(const proto::ClusterInfo& cluster) {
  std::vector<json::Uuid> ids{cluster.node_id};
  for (const auto& peer : cluster.peers) {
    if (peer.connected) ids.push_back(peer.id);
  }
  return ids;
}

std::vector<const proto::NodeInfo*> nodes_named_ignoring_case(
    const std::vector<proto::NodeInfo>& nodes, std::string_view name) {
  std::vector<const proto::NodeInfo*> found;
  for (const auto& node : nodes) {
    if (node.display_name && equal_ignoring_ascii_case(*node.display_name, name)) {
      found.push_back(&node);
    }
  }
  return found;
}

}  // namespace korvel::commands
