#pragma once

// The cluster as tables, and the nodes and labels the cluster-wide commands go by.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "client/factory/node_selection.h"
#include "core/text_case.h"
#include "protocol/cluster_records.h"

namespace korvel::commands {

// "Cluster Status" with the connected node and its peers.
void print_cluster_status(const proto::ClusterInfo& cluster, std::ostream& out);

// "Cluster Nodes": the connected node first, then every peer.
void print_cluster_nodes(const proto::ClusterInfo& cluster, std::ostream& out);

// The connected node, then every connected peer in the cluster's order.
std::vector<json::Uuid> connected_node_ids(const proto::ClusterInfo& cluster);

using factory::ClusterNodeNames;

// The nodes whose display name equals `name` ignoring ASCII case, in list order; the caller
// decides what several matches mean.
std::vector<const proto::NodeInfo*> nodes_named_ignoring_case(
    const std::vector<proto::NodeInfo>& nodes, std::string_view name);

}  // namespace korvel::commands
