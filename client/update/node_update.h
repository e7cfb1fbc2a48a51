#pragma once

// `korvel update-node`: one node asked to update itself, or a release rolled over the cluster
// (with a dry run that checks the manifest here and sends nothing), nodes never downgraded.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "client/update/update_source.h"
#include "core/result/result.h"
#include "node/node_connection.h"
#include "protocol/cluster_records.h"
#include "release/remote_update.h"

namespace korvel::update {

struct UpdateNode {
  std::string id;
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> platform;
  bool connected = false;
};

// The answering node first (no platform, connected), then its peers in the order given.
std::vector<UpdateNode> update_nodes_from_cluster_status(const proto::ClusterInfo& cluster);

// The version of the manifest's daemon for the node's platform, else the manifest's release.
std::string update_target_version(const release::VerifiedManifest& manifest,
                                  const UpdateNode& node);

// "{name} (v{version}): {status}".
std::string node_update_summary(const UpdateNode& node, std::string_view target);

// By node id exactly, else by display name ignoring ASCII case (exactly one).
Result<UpdateNode> find_update_node(const std::vector<UpdateNode>& nodes, std::string_view given);

struct NodeUpdateIo {
  std::ostream& out;
  std::ostream& err;
  std::chrono::milliseconds single_wait;   // the node's answer to a one-node update
  std::chrono::milliseconds cluster_wait;  // the node's answer to a cluster update
};

boost::asio::awaitable<Status<>> request_daemon_self_update(node::NodeConnection& node,
                                                            const UpdateSource& source,
                                                            bool refresh_artifacts,
                                                            const NodeUpdateIo& io);

struct ClusterUpdateOptions {
  bool cluster = false;
  bool dry_run = false;
  bool refresh_artifacts = false;
  std::optional<std::string> match_node;
};

boost::asio::awaitable<Status<>> run_cluster_update(node::NodeConnection& node,
                                                    const UpdateSource& source,
                                                    const ClusterUpdateOptions& options,
                                                    const NodeUpdateIo& io);

}  // namespace korvel::update
