#include "client/factory/node_selection.h"

#include "client/factory/names.h"
#include "core/result/result_try.h"
#include "core/text_case.h"

namespace korvel::factory {

const std::optional<std::string>* cluster_node_name(const proto::ClusterInfo& cluster,
                                                    const json::Uuid& node) {
  if (node == cluster.node_id) return &cluster.display_name;
  for (const auto& peer : cluster.peers) {
    if (peer.id == node) return &peer.display_name;
  }
  return nullptr;
}

std::string cluster_node_label(const proto::ClusterInfo& cluster, const json::Uuid& node) {
  const auto* name = cluster_node_name(cluster, node);
  return name && *name ? **name : json::to_string(node);
}

Result<NodeLabels> resolve_named_node_or_all(const proto::ClusterInfo& cluster,
                                             const std::optional<std::string>& node) {
  NodeLabels out;
  if (node) {
    KORVEL_ASSIGN_OR_RETURN(auto id, resolve_cluster_node_by_name(cluster, *node));
    out.emplace_back(id, cluster_node_label(cluster, id));
    return out;
  }
  out.emplace_back(cluster.node_id, cluster_node_label(cluster, cluster.node_id));
  for (const auto& peer : cluster.peers) {
    if (peer.connected) out.emplace_back(peer.id, cluster_node_label(cluster, peer.id));
  }
  return out;
}

std::vector<std::string> trust_zone_member_labels(const proto::TrustZonesConfig& layout,
                                                  const proto::TrustZone& zone,
                                                  const proto::ClusterInfo& cluster) {
  std::vector<std::string> out;
  for (const auto& [node, zone_id] : layout.nodes) {
    if (zone_id != zone.id) continue;
    const auto* name = cluster_node_name(cluster, node);
    if (name && *name) {
      out.push_back(**name + " (" + json::to_string(node) + ")");
    } else {
      out.push_back(json::to_string(node));
    }
  }
  return out;
}

bool overview_project_matches(const proto::FactoryProjectOverview& entry,
                              std::string_view lowered) {
  if (json::to_string(entry.project.id).starts_with(lowered)) return true;
  return unicode_lower(entry.project.name) == lowered;
}

}  // namespace korvel::factory
