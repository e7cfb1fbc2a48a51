#pragma once

// Node addresses as the user types them ("host:port", IPv6 in brackets) and the key under which
// an address is remembered: the same address gives the same key whatever letter case was typed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/product.h"

namespace korvel::node {

// An address read once (parse_node_address, node_address) and passed on as it is, down to the
// socket: nothing after the reading trims or splits it again.
struct NodeAddress {
  std::string host;  // trimmed; brackets kept for IPv6
  std::uint16_t port = product::kDefaultNodePort;

  // The host without the brackets of an IPv6 address: what name resolution and TLS take.
  std::string_view bare_host() const;
  // The key under which the address is remembered (node_address_key).
  std::string key() const;

  bool operator==(const NodeAddress&) const = default;
};

// A host and port given apart (an option, a profile's fields) as an address: the host trimmed.
NodeAddress node_address(std::string_view host, std::uint16_t port);

// "host:port", "[v6]:port", "host" or "[v6]" (port 9178). The text is trimmed; an unbracketed
// host is split at its first colon; the port is decimal digits with an optional "+", at most
// 65535. Anything else gives none.
std::optional<NodeAddress> parse_node_address(std::string_view text);

// "0.0.0.0", "::" or "[::]": an address a node binds to, which nobody can dial.
bool is_wildcard_host(std::string_view host);

// What a node put into the KORVEL_DAEMON_SOCKET of a session it started, read as an address to
// dial: none when it does not parse or names a wildcard bind address.
std::optional<NodeAddress> parse_daemon_socket(std::string_view value);

// The warning for a wildcard KORVEL_DAEMON_SOCKET, with its target.
inline constexpr std::string_view kDaemonSocketLogTarget = "korvel::connect";
inline constexpr std::string_view kWildcardDaemonSocketWarning =
    "KORVEL_DAEMON_SOCKET holds a wildcard bind address, not a dialable one; ignoring it";

// The host trimmed and lower-cased (ASCII letters only), then "host:port", or "[host]:port" for
// a bare IPv6 host.
std::string node_address_key(std::string_view host, std::uint16_t port);

}  // namespace korvel::node
