#pragma once

// A node reached through the tunnel: a QUIC connection to its endpoint id through a relay, one
// stream carrying the wire protocol's messages as tunnel frames, handed on as the same kind of
// connection a WebSocket route gives. Each step has 8 seconds.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "app/connection/route_auth.h"
#include "app/connection/tunnel_dialer.h"

namespace korvel::app::conn {

inline constexpr std::chrono::seconds kTunnelStepLimit{8};

// The endpoint id and the one relay to reach it through.
struct TunnelNodeAddr {
  identity::NodeKey id{};
  tunnel::quic::RelayUrl relay;
};
// The relay is judged as `named_by` names it (core/net/send_address.h) before anything goes to it.
Result<TunnelNodeAddr, RouteError> tunnel_endpoint_addr(std::string_view endpoint_id,
                                                        const std::optional<std::string>& relay,
                                                        net::NamedBy named_by = net::NamedBy::user);

// Without a relay URL, the default relay service. A failure after the dialer endpoint was
// obtained makes the next attempt bind a fresh one.
boost::asio::awaitable<Result<RawConnection, RouteError>> connect_tunnel_route(
    TunnelDialer& dialer, std::string endpoint_id, std::optional<std::string> relay_url,
    net::NamedBy relay_named_by = net::NamedBy::user);

}  // namespace korvel::app::conn
