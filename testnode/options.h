#pragma once

// The command line of korvel-testnode, and turning it into a node's configuration.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "net/tls.h"
#include "testnode/node.h"

namespace korvel::testnode {

struct Options {
  // Not given: from --config, else 127.0.0.1.
  std::optional<std::string> host;
  // The node daemon's client port; 0 picks a free one. Not given: from --config, else 9178.
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> token_file;
  std::optional<std::string> cluster_token;
  std::optional<std::string> session_token;
  bool tls = false;
  std::optional<std::filesystem::path> key_file;
  std::optional<std::filesystem::path> fixture;
  std::optional<std::filesystem::path> access_file;
  bool exit_on_stdin_close = false;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> record;
  std::optional<std::filesystem::path> record_connections;
  std::optional<std::filesystem::path> record_auth;
  bool push_stdin = false;
  bool no_pong = false;
  bool tunnel = false;
  std::optional<std::string> relay;
  std::optional<std::string> report_version;
  std::optional<unsigned> identify_status;
  std::optional<std::uint64_t> identify_delay_ms;
  std::optional<std::uint64_t> identify_body_bytes;
  std::optional<std::filesystem::path> clients_dir;
  std::optional<std::string> pairing_code;
  std::optional<std::string> pairing_password;
  std::uint32_t pairing_iterations = 600000;
  PairingFault pairing_fault = PairingFault::none;
  bool version = false;
  bool help = false;

  bool operator==(const Options&) const = default;
};

// `args` without the program's name. Both "--name value" and "--name=value" are accepted.
// Errors: an unknown option, a missing or malformed value, no token (unless --config may hold
// one), both --token and --token-file, --key-file without --tls or --tunnel, --relay without
// --tunnel, both pairing secrets.
Result<Options> parse_options(std::span<const std::string_view> args);

std::string usage_text();

// The token file's text without surrounding white space (a trailing line break, say); it must
// not be empty.
Result<std::string> read_token_file(const std::filesystem::path& path);

// The key in the file, or a new key written there (owner-only) when the file does not exist.
Result<net::Ed25519KeyPair> load_or_create_key(const std::filesystem::path& path);

// Reads the config file, the token file, the fixture and the key that the options name, derives
// the pairing key and opens the record file. Options given on the command line win over the
// config file. Without --key-file a TLS node gets a fresh key that is kept nowhere.
Result<NodeConfig> node_config_from(const Options& options);

}  // namespace korvel::testnode
