#pragma once

// Which node identity a TLS connection must find, and where the token and endpoint of the local
// node come from.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/identity.h"
#include "util/result.h"

namespace korvel::connect {

inline constexpr std::string_view kDefaultDaemonHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultDaemonPort = 9178;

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

// The process keeps the pins given at start and recorded from the local node's access file.
void set_explicit_identity_pin(const identity::NodeKey& key);
void record_daemon_identity_pin(std::string_view host, std::uint16_t port,
                                const identity::NodeKey& key);
Result<PinLookup> pinned_identity_for(std::string_view host, std::uint16_t port);

// The node of the session this runs in, from KORVEL_DAEMON_SOCKET ("host:port").
struct SocketAddress {
  std::string host;
  std::uint16_t port;
};
std::optional<SocketAddress> daemon_socket_from_environment();

struct LocalDaemonEndpoint {
  std::string host;
  std::uint16_t port = kDefaultDaemonPort;
  std::string token;
  std::optional<std::string> identity;
  bool tls = false;
};

Result<LocalDaemonEndpoint> resolve_local_daemon_connection(std::optional<std::string> host,
                                                            std::optional<std::uint16_t> port,
                                                            std::optional<std::string> token,
                                                            bool tls);

// A KORVEL_ variable, else its OLMET_ name.
std::optional<std::string> korvel_env(std::string_view name);

}  // namespace korvel::connect
