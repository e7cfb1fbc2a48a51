#pragma once

// Whether a workspace slot answers on its readiness target: a TCP port, or an http(s) URL, checked
// from this machine on the host through which the node that runs the slot is reached.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The probe host for slots on the connected node: the host this run dialled (without brackets),
// else the cluster's first address, else 127.0.0.1.
std::string local_probe_host(const std::optional<std::string>& connection_host,
                             const proto::ClusterInfo& cluster);

// The URL as a target; a loopback or wildcard host names the node's own machine and becomes the
// probe host. Anything but http:// and https:// is refused.
Result<WaitForUrl> parse_wait_for_url(std::string_view url, std::string_view probe_host);

// Attempts every 500 ms until the target answers or `limit` has passed since the first one.
boost::asio::awaitable<Status<>> wait_until_ready(const proto::LayoutSlot& slot,
                                                  const proto::Readiness& target,
                                                  const std::string& probe_host,
                                                  std::chrono::seconds limit);

}  // namespace korvel::workspaces
