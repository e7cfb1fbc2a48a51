#pragma once

// Where a node's own settings ("config.toml") say it listens, as every command that looks for the
// node of this machine takes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::settings {

struct NodeListenAddress {
  std::optional<std::string> bind;  // none for a wildcard ("", "0.0.0.0", "::", "[::]") or none
  std::optional<std::uint16_t> port;

  bool operator==(const NodeListenAddress&) const = default;
};

// "bind" when it is a string naming an address, "port" when it is an integer below 65536; a
// text that is not TOML names neither.
NodeListenAddress parse_node_listen_address(std::string_view config_text);

// The same from the node's settings file, read as the node's settings store; none when it is
// missing or cannot be read.
std::optional<NodeListenAddress> read_node_listen_address(const std::filesystem::path& config_toml);

// The address to reach the node on from this machine: its bind address, else 127.0.0.1.
std::string node_probe_host(const NodeListenAddress& address);

}  // namespace korvel::settings
