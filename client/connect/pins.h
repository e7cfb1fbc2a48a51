#pragma once

// Which node identity a TLS connection must find, and where the token and endpoint of the local
// node come from. Pins are values that travel with a connection's settings, so that each
// connection of a process can carry its own.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "client/settings/node_address.h"
#include "core/product.h"
#include "core/result.h"
#include "identity/identity.h"

namespace korvel::connect {

inline constexpr std::string_view kDefaultDaemonHost = "127.0.0.1";

// Why resolve_local_daemon_connection found no token; the commands print it as their own line.
inline constexpr std::string_view kNoDaemonToken =
    "no daemon token: run inside a Korvel session, pass --token, or let the local Korvel daemon "
    "finish setting up (korvel doctor)";

// Refuses an empty token and a placeholder that nobody expanded ("${...}", "$env:...", "%...").
Status<> check_token(std::string_view token);

// A pinned identity and where it came from; pins read from known_nodes.toml carry no source.
struct IdentityPin {
  identity::NodeKey key;
  std::string source;
};

struct PinLookup {
  std::filesystem::path known_nodes_path;
  std::optional<IdentityPin> pin;
};

inline constexpr std::string_view kExplicitPinSource = "given with --identity / KORVEL_IDENTITY";
inline constexpr std::string_view kDaemonPinSource = "recorded by the local daemon";
inline constexpr std::string_view kEnvironmentPinSource =
    "set by the daemon in KORVEL_DAEMON_IDENTITY";

// Trimmed, lower-cased, then the 64 hex characters of an identity.
Result<identity::NodeKey> parse_identity_argument(std::string_view text);

// The identities a connection holds nodes to: the one given for the whole run (--identity /
// KORVEL_IDENTITY), which every address must present, and those the local node's access file
// recorded, by node address key. A later pin for the same key replaces the earlier one.
struct IdentityPins {
  std::optional<identity::NodeKey> explicit_pin;
  std::map<std::string, identity::NodeKey> daemon_pins;

  void record_daemon_pin(const settings::NodeAddress& node, const identity::NodeKey& key);
};

// The pin for one address: the explicit pin, else the address's daemon pin, else the one the
// node of this session set in KORVEL_DAEMON_IDENTITY for its own address.
Result<PinLookup> pinned_identity_for(const IdentityPins& pins, const settings::NodeAddress& node);

// The node of the session this runs in, from KORVEL_DAEMON_SOCKET ("host:port").
using SocketAddress = settings::NodeAddress;
std::optional<SocketAddress> daemon_socket_from_environment();

struct LocalDaemonEndpoint {
  std::string host;
  std::uint16_t port = product::kDefaultNodePort;
  std::string token;
  std::optional<std::string> identity;
  bool tls = false;
  // The access file's identity, pinned for this endpoint; for the settings of its connection.
  IdentityPins pins;
};

Result<LocalDaemonEndpoint> resolve_local_daemon_connection(std::optional<std::string> host,
                                                            std::optional<std::uint16_t> port,
                                                            std::optional<std::string> token,
                                                            bool tls);

// A KORVEL_ variable, else its OLMET_ name.
std::optional<std::string> korvel_env(std::string_view name);

}  // namespace korvel::connect
