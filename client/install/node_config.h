#pragma once

// The node's config.toml as the installer writes it, and the defaults the wizard offers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/install/pairing.h"
#include "core/product.h"
#include "core/result/result.h"

namespace korvel::install {

struct ClusterSettings {
  std::string cluster_token;
  std::uint16_t peer_port = 0;
  std::vector<std::string> peers;
  std::vector<std::string> advertise_addresses;
};

struct NodeSettings {
  std::string bind;
  std::uint16_t port = product::kDefaultNodePort;
  std::string token;
  std::string node_name;
  std::string claude_bin;
  std::optional<std::string> working_dir;
  std::optional<ClusterSettings> cluster;
  std::optional<PairingVerifier> pairing;
};

// The text; an error only for text that is not UTF-8.
Result<std::string> render_node_config(const NodeSettings& settings);

// What an install wrote: the bind address, port, token and display name of a node's settings.
// Error: "is not a node config: {why}".
Result<NodeSettings> settings_of_config(std::string_view config_text);

// This machine's host name, else "my-node".
std::string default_node_name();

// An optional "+", then decimal digits that fit in 16 bits.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// The top-level "port" of an existing config text (lines before the first table).
std::optional<std::uint16_t> configured_port(std::string_view config_text);

// The first of 9178, 9180, ... 9498 where both the port and the next can be bound; else 9178.
std::uint16_t free_port_pair();

// Split at ",", trimmed, empty pieces dropped.
std::vector<std::string> split_address_list(std::string_view text);

// The agent CLI: "claude" found on PATH (its absolute path, found = true), else ("claude", false).
// A candidate another account could have put there is neither taken nor recorded: `refused`
// says why, one text each ("not using /x/claude: it belongs to another account (uid 65534)").
struct ClaudeCli {
  std::string path;
  bool found = false;
  std::vector<std::string> refused{};
};
ClaudeCli find_claude_cli();
// One "warning: ..." line for each refused candidate.
void warn_of_refused(const ClaudeCli& claude, std::ostream& err);

}  // namespace korvel::install
