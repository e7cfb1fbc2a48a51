/*
 * Indexes a cluster's display names by node id and uses that index to label nodes in listings. The
 * index holds pointers into the cluster, and tells an unknown id (null) from a known node without
 * a name (an empty optional).
 */
#include "client/factory/node_selection.h"

#include "client/factory/names.h"
#include "core/result/result_try.h"
#include "core/text_case.h"

namespace korvel::factory {

ClusterNodeNames::ClusterNodeNames(const proto::ClusterInfo& cluster) {
  names_.emplace(cluster.node_id, &cluster.display_name);
  // try_emplace leaves an existing entry alone, so the answering node wins over a peer with its
  // id, and the first of two peers with one id wins.
  for (const auto& peer : cluster.peers) names_.try_emplace(peer.id, &peer.display_name);
}

const std::optional<std::string>* ClusterNodeNames::name(const json::Uuid& node) const {
  const auto found = names_.find(node);
  return found == names_.end() ? nullptr : found->second;
}

std::string ClusterNodeNames::label(const json::Uuid& node) const {
  const auto* found = name(node);
  return found && *found ? **found : json::to_string(node);
}

Result<NodeLabels> resolve_named_node_or_all(const proto::ClusterInfo& cluster,
                                             const std::optional<std::string>& node) {
  NodeLabels out;
  const ClusterNodeNames names(cluster);
  if (node) {
    KORVEL_ASSIGN_OR_RETURN(auto id, resolve_cluster_node_by_name(cluster, *node));
    // A node asked for by name is returned whether or not it is connected; only the unnamed
    // listing below filters on that.
    out.emplace_back(id, names.label(id));
    return out;
  }
  out.emplace_back(cluster.node_id, names.label(cluster.node_id));
  for (const auto& peer : cluster.peers) {
    if (peer.connected) out.emplace_back(peer.id, names.label(peer.id));
  }
  return out;
}

std::vector<std::string> trust_zone_member_labels(const proto::TrustZonesConfig& layout,
                                                  const proto::TrustZone& zone,
                                                  const ClusterNodeNames& names) {
  std::vector<std::string> out;
  for (const auto& [node, zone_id] : layout.nodes) {
    if (zone_id != zone.id) continue;
    const auto* name = names.name(node);
    if (name && *name) {
      out.push_back(**name + " (" + json::to_string(node) + ")");
    } else {
      // A node in the layout that the cluster doesn't know is still listed, by id.
      out.push_back(json::to_string(node));
    }
  }
  return out;
}

bool overview_project_matches(const proto::FactoryProjectOverview& entry,
                              std::string_view lowered) {
  // An id matches by prefix but a name only as a whole: "web" doesn't match "Web Shop", "web shop"
  // does.
  if (json::to_string(entry.project.id).starts_with(lowered)) return true;
  return unicode_lower(entry.project.name) == lowered;
}

}  // namespace korvel::factory
