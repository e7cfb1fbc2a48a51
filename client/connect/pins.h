#pragma once

// Where the command line finds the identity a node must present, and the token and endpoint of
// the local node: options, the session's environment, the local node's access file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/product.h"
#include "core/result/result.h"
#include "node/identity_pins.h"
#include "node/node_address.h"

namespace korvel::connect {

inline constexpr std::string_view kDefaultDaemonHost = "127.0.0.1";

// Why resolve_local_daemon_connection found no token; the commands print it as their own line.
inline constexpr std::string_view kNoDaemonToken =
    "no daemon token: run inside a Korvel session, pass --token, or let the local Korvel daemon "
    "finish setting up (korvel doctor)";

// A failure to resolve the local daemon that a command prints as its own line.
enum class LocalDaemonFailure {
  no_token,  // kNoDaemonToken, with no cause of its own
};

// The pin for one address: the explicit pin, else the address's daemon pin, else the one the
// node of this session set in KORVEL_DAEMON_IDENTITY for its own address.
Result<node::PinLookup> pinned_identity_for(const node::IdentityPins& pins,
                                            const node::NodeAddress& node);

// The node of the session this runs in, from KORVEL_DAEMON_SOCKET ("host:port").
using SocketAddress = node::NodeAddress;
std::optional<SocketAddress> daemon_socket_from_environment();

struct LocalDaemonEndpoint {
  std::string host;
  std::uint16_t port = product::kDefaultNodePort;
  std::string token;
  // The token is the access file's: the node it is for, the access file's host and port.
  std::optional<node::NodeAddress> token_node;
  std::optional<std::string> identity;
  bool tls = false;
  // The access file's identity, pinned for this endpoint; for the settings of its connection.
  node::IdentityPins pins;
};

// Host and port: both options, else the session's `daemon_socket`, else the access file, else the
// options and their defaults. The caller reads the socket (with a warning where it names a
// wildcard), so every command that dials the local node reads it the same way.
Result<LocalDaemonEndpoint> resolve_local_daemon_connection(
    const std::optional<SocketAddress>& daemon_socket, std::optional<std::string> host,
    std::optional<std::uint16_t> port, std::optional<std::string> token, bool tls);

}  // namespace korvel::connect
