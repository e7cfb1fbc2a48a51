#pragma once

// One route of a node turned into an open, and where the caller wants it an authenticated,
// connection: the key-pinning dial, one second dial when a pinned node shows a new key, a
// diagnosis of a TLS route that does not answer as a node, and authentication.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "app/connection/address_forms.h"
#include "app/connection/identify_answer.h"
#include "app/connection/route_auth.h"

namespace korvel::app::conn {

class TunnelDialer;

// What every attempt needs from the application: its log, the pool for blocking work, and the
// process's tunnel dialer; a pairing attempt derives its key where `key_derivation` says (the
// blocking pool when it names nothing).
struct AttemptEnv {
  AppLog* log = nullptr;
  boost::asio::any_io_executor blocking;
  TunnelDialer* tunnel = nullptr;
  boost::asio::any_io_executor key_derivation;
};

inline constexpr std::chrono::seconds kIdentifyLimit{3};

// What "/identify" told about a node.
using NodeIdentify = discovery::IdentifyAnswer;
// A plain HTTP GET of "http://{address}/identify" under 3 seconds; none when the answer is not
// a node's. The body read is bounded.
std::optional<NodeIdentify> fetch_node_identify(const std::string& address);

// Three dot-separated numbers each: -1, 0 or 1; none when either text is not a release.
std::optional<int> compare_release_versions(std::string_view a, std::string_view b);

// A WebSocket route: its address, pin text, token; over TLS also to a host on this machine with
// `force_tls`.
boost::asio::awaitable<Result<ConnectedRoute, RouteError>> connect_ws_route(
    const AttemptEnv& env, NodeAddress address, std::optional<std::string> pin, std::string token,
    std::optional<std::string> client_name, bool force_tls);

// A tunnel route: the QUIC connection to the endpoint id (whose key is then the presented
// identity), then authentication; a failed authentication makes the next tunnel attempt bind a
// fresh dialer endpoint.
boost::asio::awaitable<Result<ConnectedRoute, RouteError>> connect_tunnel_route_attempt(
    const AttemptEnv& env, std::string endpoint_id, std::optional<std::string> relay_url,
    std::optional<std::string> pin, std::string token, std::optional<std::string> client_name,
    net::NamedBy relay_named_by = net::NamedBy::user);

// The open (not authenticated) connection of a pairing attempt, with the key the node
// presented.
struct PairingConnection {
  RawConnection connection;
  identity::NodeKey presented{};
};
boost::asio::awaitable<Result<PairingConnection, RouteError>> pair_ws_route_attempt(
    const AttemptEnv& env, NodeAddress address, std::optional<identity::NodeKey> expected);

}  // namespace korvel::app::conn
