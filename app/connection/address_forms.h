#pragma once

// How a route of a node is written: a WebSocket address in one of its forms, or a tunnel
// endpoint ("iroh:" or "tunnel:" and the endpoint id). Pure functions; nothing here connects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/stores/profiles.h"
#include "core/product.h"
#include "core/result.h"
#include "identity/identity.h"

namespace korvel::app {
class AppLog;
}

namespace korvel::app::conn {

struct NodeAddress {
  std::string host;  // an IPv6 literal keeps its brackets
  std::uint16_t port = product::kDefaultNodePort;
  bool operator==(const NodeAddress&) const = default;
  // "host:port", the route's label.
  std::string label() const;
  // The host as name resolution takes it: without the brackets of an IPv6 literal.
  std::string bare_host() const;
};

// The scheme ("ws://", "wss://", "http://", "https://") and a trailing "/ws" are dropped; the
// port defaults to 9178. None when the text names no address.
std::optional<NodeAddress> normalize_node_address(std::string_view text);
// Both normalise to the same host (byte for byte) and port.
bool same_node_address(std::string_view a, std::string_view b);

// The endpoint id of a tunnel route ("iroh:X" or "tunnel:X" with X not empty); none for a
// WebSocket route.
std::optional<std::string> tunnel_route_endpoint(std::string_view route);
// "iroh:{}" with the endpoint id.
std::string tunnel_route_label(std::string_view endpoint_id);

// A tunnel endpoint id: 64 lower-case hex digits, or 52 base32 characters in either case.
// Errors begin "invalid tunnel endpoint id: ".
Result<identity::NodeKey> parse_tunnel_endpoint_id(std::string_view text);

// The profile node that `route` belongs to: by tunnel endpoint id, else by host and port.
const NodeEntry* node_for_route(const std::vector<NodeEntry>* entries, std::string_view route);

// The identity pin of the profile node that `route` belongs to.
std::optional<std::string> node_identity_for_route(const std::vector<NodeEntry>* entries,
                                                   std::string_view route);

// A pin text read as a node identity; a malformed one is logged and counts as none.
std::optional<identity::NodeKey> parse_identity_pin(const std::optional<std::string>& text,
                                                    AppLog* log);

// The address a client download may send the node token to: plain http to a daemon on this
// device only.
Result<std::string> check_client_download_base_url(std::string_view url);

}  // namespace korvel::app::conn
