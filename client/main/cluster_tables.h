#pragma once

// The cluster as tables, and the nodes and labels the cluster-wide commands go by.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/cluster_records.h"

namespace korvel::commands {

// "Cluster Status" with the connected node and its peers.
void print_cluster_status(const proto::ClusterInfo& cluster, std::ostream& out);

// "Cluster Nodes": the connected node first, then every peer.
void print_cluster_nodes(const proto::ClusterInfo& cluster, std::ostream& out);

// The connected node, then every connected peer in the cluster's order.
std::vector<json::Uuid> connected_node_ids(const proto::ClusterInfo& cluster);

// The display name of a node of the cluster, else its id.
std::string cluster_node_label(const proto::ClusterInfo& cluster, const json::Uuid& node);

// The display name of the connected node or of the first peer with that id, if it has one.
const std::optional<std::string>* cluster_node_name(const proto::ClusterInfo& cluster,
                                                    const json::Uuid& node);

// Equal when ASCII letters are compared without regard to case; every other byte must match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The nodes whose display name equals `name` ignoring ASCII case, in list order; the caller
// decides what several matches mean.
std::vector<const proto::NodeInfo*> nodes_named_ignoring_case(
    const std::vector<proto::NodeInfo>& nodes, std::string_view name);

}  // namespace korvel::commands
