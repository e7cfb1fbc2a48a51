#pragma once

// Which node identity a TLS connection must find and where the pin came from, the token check
// every connection makes first, and the text of an identity argument. Pins are values that travel
// with a connection's settings, so that each connection of a process can carry its own.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "identity/identity.h"
#include "node/node_address.h"

namespace korvel::node {

// Refuses an empty token and a placeholder that nobody expanded ("${...}", "$env:...", "%...").
Status<> check_token(std::string_view token);

// A pinned identity and where it came from; pins read from known_nodes.toml carry no source.
struct IdentityPin {
  identity::NodeKey key;
  std::string source;
};

struct PinLookup {
  // Empty where no file of known nodes is known (a home folder that is not there).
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

  void record_daemon_pin(const NodeAddress& node, const identity::NodeKey& key);
};

// A KORVEL_ variable, else its OLMET_ name.
std::optional<std::string> korvel_env(std::string_view name);

}  // namespace korvel::node
