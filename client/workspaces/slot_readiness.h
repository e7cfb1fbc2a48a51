#pragma once

// Whether a workspace slot answers on its readiness target: a TCP port, or an http(s) URL, checked
// from this machine on the host through which the node that runs the slot is reached. The node
// names these targets, so each is judged by the send door (core/net/send_address.h) before
// anything is sent: a URL whose host is the node's own machine (a loopback or wildcard address,
// however spelt) is checked on the probe host instead, and a kind nothing is sent to ends the check
// at once in words that name the address.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/send_address.h"
#include "core/result/result.h"
#include "protocol/cluster_records.h"
#include "protocol/workspace_layouts.h"

namespace korvel::workspaces {

struct WaitForUrl {
  std::string host;
  std::string path;
  std::uint16_t port = 0;
  bool https = false;
};

// The host part of "host:port", "[v6]:port", a bare host or a bare IPv6 address.
std::string host_from_address(std::string_view address);

// The host the checks of a node's slots go to, judged as named by whoever named it: the user for
// the host this run dialled, the node for a peer's address or its own address list.
struct ProbeHost {
  std::string host;
  net::NamedBy named_by = net::NamedBy::user;
};

// The probe host for slots on the connected node: the host this run dialled (without brackets),
// else the cluster's first address, else 127.0.0.1.
ProbeHost local_probe_host(const std::optional<std::string>& connection_host,
                           const proto::ClusterInfo& cluster);

// The URL's parts, its host as written without brackets. Anything but http:// and https:// is
// refused.
Result<WaitForUrl> parse_wait_for_url(std::string_view url);

// Attempts every 500 ms until the target answers or `limit` has passed since the first one; a
// target the send door refuses fails the first attempt.
boost::asio::awaitable<Status<>> wait_until_ready(const proto::LayoutSlot& slot,
                                                  const proto::Readiness& target,
                                                  const ProbeHost& probe_host,
                                                  std::chrono::seconds limit);

}  // namespace korvel::workspaces
