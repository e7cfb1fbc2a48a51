#pragma once

// The probes a discovery scan starts, one coroutine each, all on the scan's own executor: the
// port check, the address probe with its identify request, the sweep of a host's ports 9000 to
// 9500, and the per-source probes built from them. No probe fails; a candidate that does not
// answer gives a record that says so, or nothing. Every socket waits for its turn in the scan's
// scheduler first (scan_budget.h), so no more than its budget are open at once; an address of a
// kind nothing is sent to (net/send_address.h) is not probed.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/connection/identify_answer.h"
#include "app/discovery/findings.h"
#include "app/discovery/scan_budget.h"

namespace korvel::app::discovery {

inline constexpr std::chrono::milliseconds kPortCheckLimit{500};
inline constexpr std::chrono::milliseconds kSubnetCheckLimit{300};
inline constexpr std::chrono::milliseconds kAddressProbeLimit{1500};
inline constexpr std::chrono::seconds kIdentifyLimit{3};
inline constexpr std::size_t kIdentifyBodyLimit = 64 * 1024;
// Ports 9000 to 9500, swept on every host a source names.
inline constexpr std::uint16_t kSweptPortFirst = 9000;
inline constexpr std::size_t kSweptPorts = 501;

// GET "http://{address}/identify" without credentials, the whole request within 3 s and the
// body within 64 KiB; none for anything but a 2xx JSON answer of a node.
boost::asio::awaitable<std::optional<IdentifyAnswer>> fetch_identify(std::string address,
                                                                     ProbeTurn turn);

// Whether a TCP connection to the address completes within `limit` (closed again at once).
boost::asio::awaitable<bool> tcp_accepts(std::string address, std::chrono::milliseconds limit,
                                         ProbeTurn turn);

struct AddressProbe {
  std::optional<IdentifyAnswer> identify;
  bool reachable = false;
};
// A connection within 1.5 s in the probe's turn, then the identify request, before the checks
// still waiting.
boost::asio::awaitable<AddressProbe> probe_node_address(std::string address, ProbeTurn turn);

DiscoveredNode discovered_node_from_probe(const AddressProbe& probe, std::string address,
                                          std::optional<std::string> host_name, std::string source);

// Ports 9000 to 9500 of the host checked, a few at once; a record for each that accepts, in port
// order. A host none of whose ports takes or refuses a connection within kSilentHostShare of its
// first check is left there.
boost::asio::awaitable<std::vector<DiscoveredNode>> sweep_host_ports(
    std::string host, std::string source, std::optional<std::string> host_name, ProbeTurn turn);

// The findings of one multicast DNS node from the records of its addresses, in address order.
// Addresses are one finding only when their identify answers name the same identity: one
// finding per identity (its first address). A node id is only what an announcement claims, so
// another host that announces the same one is listed apart, and hides nobody. When no address
// named an identity, the node is one finding: its first reachable address, else its last.
std::vector<DiscoveredNode> lan_findings(std::vector<DiscoveredNode> probed);

// Every listed address, then the container's own address swept for addresses not listed.
boost::asio::awaitable<std::vector<DiscoveredNode>> probe_docker_container(
    std::vector<std::string> candidates, std::string name,
    std::optional<std::string> network_address, ProbeTurn turn);

// Nothing unless the address accepts a connection within 0.3 s.
boost::asio::awaitable<std::optional<DiscoveredNode>> probe_subnet_host(std::string address,
                                                                        ProbeTurn turn);

// Starts every awaitable of a list the code fixed (its size known when it is built, never what
// the network lists) on the current executor at once and collects their results in the order
// they were started; one that ends with an exception is left out.
template <class T, std::size_t N>
boost::asio::awaitable<std::vector<T>> gather_fixed(std::array<boost::asio::awaitable<T>, N> work);

// As gather_fixed, for `count` pieces of work of which at most `limit` are under way at once: piece
// i is made by `make(i)` only when it starts, so what waits to start holds nothing. Once cancelled,
// no further piece starts.
template <class T>
boost::asio::awaitable<std::vector<T>> gather_at_most(
    std::size_t limit, std::size_t count,
    std::function<boost::asio::awaitable<T>(std::size_t)> make);

}  // namespace korvel::app::discovery

#include "app/discovery/gather.h"
