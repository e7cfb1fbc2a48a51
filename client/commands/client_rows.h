#pragma once

// The table of `korvel clients ls`, and the words of a listing across the cluster that stopped
// before its end.

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "client/commands/cluster_tables.h"
#include "client/factory/node_walk.h"
#include "core/result/result.h"
#include "protocol/node_admin.h"

namespace korvel::commands {

// "node3 (<id>)": a node as the lines of a listing across the cluster name it.
std::string node_named(const ClusterNodeNames& names, const json::Uuid& node);

// Where a listing across the cluster stopped and why, and the nodes it did not reach.
Error stopped_at(const ClusterNodeNames& names, const std::vector<json::Uuid>& nodes,
                 std::size_t at, const std::string& why);

// "the listing's 60 s had passed before it was asked".
std::string listing_time_passed(const factory::NodeWalkDeadline& deadline);

// "no answer within 2 s".
std::string no_answer_within(std::chrono::milliseconds limit);

// The heads of the table's columns.
void print_clients_head(std::ostream& out);

// A row of the table for each client of the list, under the node's label.
void print_clients(const proto::server_message::ClientList& list, const std::string& label,
                   std::ostream& out);

}  // namespace korvel::commands
