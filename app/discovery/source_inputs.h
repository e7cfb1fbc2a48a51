#pragma once

// What the discovery sources read from outside, as plain data: Tailscale's status document,
// Docker's container list, this machine's IPv4 addresses, and the installed node's
// configuration; and the candidates each gives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/value.h"

namespace korvel::app::discovery {

struct TailscalePeer {
  std::string ip;
  std::optional<std::string> name;
};

struct TailscaleStatus {
  std::optional<std::string> self_host_name;
  std::optional<std::string> self_ip;
  // The online peers with an address, in key order, each address once (its first key's).
  std::vector<TailscalePeer> peers;
};

// The parts of "tailscale status --json" that discovery uses.
TailscaleStatus read_tailscale_status(const json::Value& status);

// The longest container id "docker ps -q" prints (a full id; it prints 12 of its characters).
inline constexpr std::size_t kMaxDockerIdBytes = 64;

// The lines of "docker ps -q" that are container ids: hex digits, at most kMaxDockerIdBytes,
// a trailing carriage return removed, at most `most` of them. Any other non-empty line (an
// option, an address, bytes of any kind) is never passed on to docker: it is counted.
struct DockerContainerIds {
  std::vector<std::string> ids;
  std::size_t dropped = 0;  // lines that are no container id, and ids past `most`
};
DockerContainerIds docker_container_ids(std::string_view output, std::size_t most);

// "docker inspect" of `ids`, after "--", so that nothing listed is read as an option.
std::vector<std::string> docker_inspect_arguments(const std::vector<std::string>& ids);

struct DockerContainer {
  // "host:port" for every host binding of a container port from 9000 to 9500.
  std::vector<std::string> candidates;
  std::string name;
  std::optional<std::string> network_address;
};

// The containers of "docker inspect"; those without "NetworkSettings" are left out.
std::vector<DockerContainer> read_docker_inspect(const json::Value& inspect);

// IPv4 addresses as host-order numbers, in interface order.
using Ipv4 = std::uint32_t;
std::string ipv4_text(Ipv4 address);
bool is_private_ipv4(Ipv4 address);
bool is_tailscale_ipv4(Ipv4 address);

// "a.b.c.k:9178" for k from 1 to 254 of each private /24 this machine has an address in (the
// first address seen in a /24 stands for it and is left out).
std::vector<std::string> subnet_host_addresses(const std::vector<Ipv4>& own);

// This machine's private and Tailscale addresses followed by ":" and the port text, each once,
// the Tailscale ones first.
std::vector<std::string> reachable_local_addresses(const std::vector<Ipv4>& own,
                                                   std::string_view port_text);

// The first usable top-level "port" line of a node configuration: lines are trimmed, a table
// header ends the search, a value that is not a port is passed over.
std::optional<std::uint16_t> config_port_line(std::string_view text);

}  // namespace korvel::app::discovery
