#pragma once

// The cluster problems nodes cannot repair by themselves, found in the connected node's view of
// the cluster: a stale entry left by a reinstall, a peer presenting a new identity, a roster
// address nobody owns, peers on other releases.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/cluster_records.h"

namespace korvel::cluster_doctor {

// The host an address names, lower-cased, for comparing the addresses of one machine; none for
// a tunnel address or one without a host.
std::optional<std::string> address_host_key(std::string_view address);

struct StaleEntry {
  std::string node_id;
  std::string label;
  std::string host;
  std::string other_label;
};
struct IdentityChanged {
  std::string node_id;
  std::string label;
  std::string presented;
  std::optional<std::string> pinned;
  bool connected = false;
};
struct LeftoverAddress {
  std::string address;
};
struct VersionMismatch {
  std::string label;
  std::string peer_version;
  std::string own_version;
};
using ClusterFinding = std::variant<StaleEntry, IdentityChanged, LeftoverAddress, VersionMismatch>;

std::vector<ClusterFinding> find_cluster_problems(const proto::ClusterInfo& cluster);
// "FAIL" or "WARN".
std::string_view finding_mark(const ClusterFinding& finding);
std::string describe_cluster_finding(const ClusterFinding& finding);
std::string cluster_repair_prompt(const ClusterFinding& finding);

}  // namespace korvel::cluster_doctor
