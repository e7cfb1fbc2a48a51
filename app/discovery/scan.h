#pragma once

// The discovery scan over its six sources (Tailscale, multicast DNS, loopback, Docker, the local
// private subnets, the tunnel endpoints of the saved profiles), and the search for a node on
// this machine. Each runs its probes as coroutines on an executor of its own, on the calling
// thread, with at most 256 sockets open at once; neither fails.

#include <optional>
#include <string>
#include <vector>

#include "app/discovery/findings.h"
#include "protocol/desktop_records.h"

namespace korvel::app {
class AppLog;
namespace conn {
class ConnectionRuntime;
}  // namespace conn
}  // namespace korvel::app

namespace korvel::app::discovery {

struct ScanSettings {
  std::vector<proto::ConnectionProfile> profiles;
  AppLog* log = nullptr;
  // Where tunnel endpoints are dialled (the connections' runtime); none: the tunnel source
  // reaches no endpoint.
  conn::ConnectionRuntime* runtime = nullptr;
};

// Blocking: the six parts, each source's findings in its own order.
DiscoveryResults scan_for_nodes(const ScanSettings& settings);

// The top-level "port" of the node configuration this machine's command-line program installed
// (the user's, then the machine-wide one).
std::optional<std::uint16_t> installed_node_port();

// Blocking: the node on this machine and the addresses others reach it at, or none.
std::optional<proto::LocalNodeProbe> probe_local_node(AppLog* log);

}  // namespace korvel::app::discovery
