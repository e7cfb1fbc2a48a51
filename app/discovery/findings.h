#pragma once

// What a discovery scan finds, source by source, and the pure steps that turn the six lists into
// the one list the front end shows: the local machine's two scans folded together, multicast
// DNS services folded by node id, tunnel-reached nodes folded in where no other record stands
// for them, and the final merge with its order.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/send_address.h"
#include "protocol/app_files.h"
#include "protocol/node_admin.h"

namespace korvel::app::discovery {

using proto::DiscoveredNode;

// One service instance that multicast DNS resolved.
struct MdnsService {
  // IP addresses as text, IPv6 without brackets, a link-local one with its zone ("%eth0").
  std::vector<std::string> ips;
  std::uint16_t port = 0;
  std::string host_name;               // as Avahi gives it: a DNS name with its labels escaped
  std::optional<std::string> node_id;  // the TXT property "node_id"
};

struct MdnsNode {
  // "ip:port" or "[v6]:port", sorted by bytes, no duplicates, never empty
  std::vector<std::string> addresses;
  std::string hostname;  // as the device announced it
  std::optional<std::string> node_id;
  // The host name of the instance that announced each address, where instances were folded
  // together by node id (an address missing here is the node's own hostname's).
  std::map<std::string, std::string> announced_by;
};

// A node reachable through the tunnel, and the credential it is offered.
struct TunnelTarget {
  std::string endpoint_id;
  std::string token;
  std::optional<std::string> relay_url;
  std::optional<std::string> display_name;
  // A saved profile's relay is the user's; one a node listed for a peer is the peer's.
  net::NamedBy relay_named_by = net::NamedBy::user;
};

struct TunnelProbeResult {
  DiscoveredNode node;
  std::vector<std::string> addresses;
  std::vector<TunnelTarget> peers;
};

struct DiscoveryResults {
  std::vector<DiscoveredNode> tailscale;
  // Ports on which this machine's own scans (loopback and its own Tailscale address) found a node.
  std::set<std::uint16_t> tailscale_daemon_ports;
  std::vector<DiscoveredNode> lan;
  std::vector<DiscoveredNode> loopback;
  std::vector<DiscoveredNode> docker;
  std::vector<DiscoveredNode> subnets;
  std::vector<TunnelProbeResult> tunnel;
};

// Decimal digits with an optional leading "+", at most 65535; none otherwise.
std::optional<std::uint16_t> read_port_text(std::string_view text);
// The text after the last ':' read as a port; none without a ':'.
std::optional<std::uint16_t> address_port(std::string_view address);

// "host:port", or "[host]:port" for an IPv6 host (a zone kept), so that the port cannot be
// read as part of the address and the text can stand in a URL.
std::string address_with_port(std::string_view host, std::uint16_t port);

// A DNS name as its labels hold it: "\DDD" (a decimal byte) and "\X" (the character X) undone,
// the labels joined by ".", the empty last label of a name that ends with "." left out.
std::string unescape_dns_name(std::string_view name);

// Loopback findings moved to the own Tailscale address, then the own-address findings; each
// address once (a node daemon's record wins over a plain one); and the ports of node daemons.
std::pair<std::vector<DiscoveredNode>, std::set<std::uint16_t>> merge_self_scan(
    const std::string& own_address, std::vector<DiscoveredNode> loopback,
    std::vector<DiscoveredNode> own);

// Each service with the addresses that other services of its host (by host name) resolved to
// after its own, up to `bound` in all: an address record names the host, whichever service's
// resolve brought it, and a service's own resolves may not all have answered in time.
std::vector<MdnsService> with_host_addresses(std::vector<MdnsService> services, std::size_t bound);
std::optional<MdnsNode> mdns_service_to_node(const MdnsService& service);
// Instances with the same node id become one node (each address remembers who announced it);
// an instance without one keeps only addresses not yet seen, and is dropped when none is left.
std::vector<MdnsNode> merge_mdns_nodes(std::vector<MdnsNode> nodes);

// One target per distinct tunnel endpoint id of the profiles' nodes, with the profile's cluster
// token, else its token.
std::vector<TunnelTarget> tunnel_targets_from_profiles(
    const std::vector<proto::ConnectionProfile>& profiles);

// The nodes the saved profiles know: the hosts of their addresses and their node ids. A candidate
// among them is probed in the known lane, before what the network lists.
struct KnownNodes {
  std::set<std::string> hosts;
  std::set<std::string> ids;

  // Whether the host of "host:port", "[v6]:port" or a bare host is a known node's.
  bool knows_address(std::string_view address) const;
};
KnownNodes known_nodes_from_profiles(const std::vector<proto::ConnectionProfile>& profiles);
// The targets that the first pass's results report and that are not known yet; `known` gains
// their ids.
std::vector<TunnelTarget> unknown_peer_targets(const std::vector<TunnelProbeResult>& results,
                                               std::set<std::string>& known);

// The host of "host:port", "[v6]:port" or a bare host, in ASCII lower case.
std::string normalize_address_host(std::string_view address);
// The text before the last ':' of every address that has one.
void collect_address_hosts(const std::vector<DiscoveredNode>& nodes, std::set<std::string>& hosts);
// Appends the node of each tunnel result that no node daemon of the list already stands for.
void merge_tunnel_results(std::vector<DiscoveredNode>& list,
                          std::vector<TunnelProbeResult> results);

// 0 for "tailscale", then "lan", "localhost", "docker", "subnet", "tunnel"; 6 for anything else.
int source_rank(const std::optional<std::string>& source);

// The six parts as one list: each node once, the best-placed first.
std::vector<DiscoveredNode> merge_discovery_results(DiscoveryResults results);

}  // namespace korvel::app::discovery
