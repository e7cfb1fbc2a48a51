#pragma once

// Which nodes a per-node listing addresses and how each is labelled, and the project filter of
// the factory overview. Pure: the caller fetched the cluster and the overview.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result/result.h"
#include "protocol/cluster_records.h"
#include "protocol/factory_board_records.h"

namespace korvel::factory {

// The names of the answering node and its peers by id, gathered once: a listing of many nodes
// looks each one up here rather than along the peers.
class ClusterNodeNames {
 public:
  // Refers to the cluster's names, which must outlive it.
  explicit ClusterNodeNames(const proto::ClusterInfo& cluster);

  // The display name of the answering node or of the first peer with that id, if it has one.
  const std::optional<std::string>* name(const json::Uuid& node) const;
  // That display name, else the id.
  std::string label(const json::Uuid& node) const;

 private:
  std::map<json::Uuid, const std::optional<std::string>*> names_;
};

using NodeLabels = std::vector<std::pair<json::Uuid, std::string>>;

// The named node; without a name the answering node and every connected peer.
Result<NodeLabels> resolve_named_node_or_all(const proto::ClusterInfo& cluster,
                                             const std::optional<std::string>& node);

// "name (id)", or the id alone, for every node the layout puts in the zone, in node id order.
std::vector<std::string> trust_zone_member_labels(const proto::TrustZonesConfig& layout,
                                                  const proto::TrustZone& zone,
                                                  const ClusterNodeNames& names);

// By id prefix or by the whole name, against text already trimmed and lowercased.
bool overview_project_matches(const proto::FactoryProjectOverview& entry, std::string_view lowered);

}  // namespace korvel::factory
