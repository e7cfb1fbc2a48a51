#pragma once

// The addresses that Tailscale's and Docker's lists name, judged by the send door
// (net/send_address.h) before anything is probed. A tailnet peer and a container are other
// hosts, each swept on 501 ports: their address must be a unicast one that another machine can
// hold, never a group, no address at all, this machine's loopback or a link's own (the cloud's
// 169.254.169.254 among them). A published port is bound on this machine, so loopback stands
// there; a group address or none does not.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/discovery/source_inputs.h"
#include "net/send_address.h"

namespace korvel::app::discovery {

// What a list's judgement left out: how many, and the first in words, e.g.
// "224.0.0.251: a multicast address".
struct LeftOutAddresses {
  std::size_t count = 0;
  std::string first;

  void note(std::string words);
};

// Why nothing is sent to `host` (an IP address, IPv6 with or without brackets) as `named_by`
// names it; none when it may be sent to. A text that is not an address is refused without being
// repeated.
std::optional<std::string> refused_host(std::string_view host, net::NamedBy named_by);

// The peers whose address may be swept, in their order.
std::vector<TailscalePeer> sweepable_peers(std::vector<TailscalePeer> peers,
                                           LeftOutAddresses& left_out);

// Each container's published addresses ("host:port") and its own address, those refused taken
// out; a container keeps its place with what is left.
void judge_container_addresses(std::vector<DockerContainer>& containers,
                               LeftOutAddresses& left_out);

}  // namespace korvel::app::discovery
