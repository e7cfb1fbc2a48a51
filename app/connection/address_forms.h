#pragma once

// How a route of a node is written: a WebSocket address in one of its forms, or a tunnel
// endpoint ("iroh:" or "tunnel:" and the endpoint id). Pure functions; nothing here connects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/stores/profiles.h"
#include "core/result/result.h"
#include "identity/identity.h"
#include "node/node_address.h"
#include "node/node_url.h"

namespace korvel::app {
class AppLog;
}

namespace korvel::app::conn {

// A WebSocket route is read once, in the URL forms, into the node client's address type and
// carried as that down to the dial.
using node::node_address_label;
using node::NodeAddress;
using node::parse_node_url;

// The profile's WebSocket addresses read once: an entry's main address, then its others, each
// none where it names no address.
std::vector<std::vector<std::optional<NodeAddress>>> profile_node_addresses(
    const std::vector<NodeEntry>& entries);

// Whether a WebSocket address is written as one of TLS ("wss://" or "https://", in any letter
// case): such a route is dialed over TLS wherever its host is.
bool address_asks_tls(std::string_view text);

// The endpoint id of a tunnel route ("iroh:X" or "tunnel:X" with X not empty); none for a
// WebSocket route.
std::optional<std::string> tunnel_route_endpoint(std::string_view route);
// "iroh:{}" with the endpoint id.
std::string tunnel_route_label(std::string_view endpoint_id);

// A tunnel endpoint id: 64 lower-case hex digits, or 52 base32 characters in either case.
// Errors begin "invalid tunnel endpoint id: ".
Result<identity::NodeKey> parse_tunnel_endpoint_id(std::string_view text);

// The profile node a route belongs to, given the route as read once: a tunnel route (its
// `tunnel_endpoint` set) by endpoint id, else by the host and port of its `address` (none for a
// route that named no address).
const NodeEntry* node_for_route(const std::vector<NodeEntry>* entries,
                                const std::optional<std::string>& tunnel_endpoint,
                                const std::optional<NodeAddress>& address);

// The identity pin of the profile node that route belongs to.
std::optional<std::string> node_identity_for_route(
    const std::vector<NodeEntry>* entries, const std::optional<std::string>& tunnel_endpoint,
    const std::optional<NodeAddress>& address);

// A pin text read as a node identity; a malformed one is logged and counts as none.
std::optional<identity::NodeKey> parse_identity_pin(const std::optional<std::string>& text,
                                                    AppLog* log);

// The address a client download may send the node token to: plain http to a daemon on this
// device only.
Result<std::string> check_client_download_base_url(std::string_view url);

}  // namespace korvel::app::conn
