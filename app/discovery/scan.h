#pragma once

// The discovery scan over its six sources (Tailscale, multicast DNS, loopback, Docker, the local
// private subnets, the tunnel endpoints of the saved profiles), and the search for a node on
// this machine. Each runs its probes as coroutines on the connections' network thread, as a wait
// of the command that asked (ended with it or the application, every probe at once), through the
// one scheduler and budget of scan_budget.h; neither fails but at that end, with the scope's
// text. Each answers by its deadline, with what was found by then.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/discovery/findings.h"
#include "app/discovery/scan_budget.h"
#include "core/result/result.h"
#include "platform/mdns/mdns_browse.h"
#include "protocol/desktop_records.h"

namespace korvel::app {
class AppLog;
class WaitingCommandScope;
namespace conn {
class ConnectionRuntime;
}  // namespace conn
}  // namespace korvel::app

namespace korvel::app::discovery {

struct ScanSettings {
  std::vector<proto::ConnectionProfile> profiles;
  AppLog* log = nullptr;
  // Where the scan runs and tunnel endpoints are dialled (the connections' runtime).
  conn::ConnectionRuntime* runtime = nullptr;
  // The program's multicast DNS browse, started by the first scan; none browses nothing.
  platform::HeldMdnsBrowse* mdns = nullptr;
};

// The six parts, each source's findings in its own order.
Result<DiscoveryResults> scan_for_nodes(WaitingCommandScope& command, const ScanSettings& settings);

// The top-level "port" of the node configuration this machine's command-line program installed
// (the user's, then the machine-wide one).
std::optional<std::uint16_t> installed_node_port();

// The node on this machine and the addresses others reach it at, or none.
Result<std::optional<proto::LocalNodeProbe>> probe_local_node(WaitingCommandScope& command,
                                                              conn::ConnectionRuntime* runtime,
                                                              AppLog* log);

}  // namespace korvel::app::discovery
