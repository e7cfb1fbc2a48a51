#pragma once

// The token a connected command authenticates with, and what it prints when there is none.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "client/main/connection_settings.h"
#include "core/result/result.h"
#include "node/node_address.h"

namespace korvel::entry {

// The token of the node on this machine: its access file for this account, else the config.toml
// of a node run under this account.
Result<std::optional<std::string>> local_daemon_token();

// The same with the node it is for: the access file's host and port, else the address and port
// the config.toml says the node listens on (127.0.0.1 and the default port where it names none).
struct LocalNodeToken {
  std::string token;  // a secret
  node::NodeAddress node;
};
Result<std::optional<LocalNodeToken>> local_node_token();

// The given token (option or KORVEL_TOKEN), else the profile's, else the local node's, with the
// node that one is for.
struct ChosenToken {
  std::string token;                      // a secret
  std::optional<node::NodeAddress> node;  // the local node's token: that node
};
Result<std::optional<ChosenToken>> choose_command_token(
    const std::optional<std::string>& given, const std::optional<std::string>& profile_token);

// What a node's own config file says about reaching it: its token (never empty), and the address
// and port it listens on when they name one (a wildcard bind names none).
struct NodeConfigEndpoint {
  std::string token;  // a secret
  std::optional<std::string> bind;
  std::optional<std::uint16_t> port;
};
Result<NodeConfigEndpoint> read_daemon_config_endpoint(const std::filesystem::path& config_toml);

// Where the node of this machine listens, as its own files say: the host, port and TLS flag of
// the access file it wrote for this account; else, when its settings (the config.toml every
// reader of them takes) name a port, their bind address (127.0.0.1 for a wildcard or none) and
// that port; else none. A command that names no node goes there, so that the port an install
// chose is the one the install's "Connect with: korvel ls" dials.
struct LocalNodeAddress {
  std::string host;
  std::uint16_t port = 0;
  bool tls = false;

  bool operator==(const LocalNodeAddress&) const = default;
};
std::optional<LocalNodeAddress> local_node_address();

// The settings and token of a command that needs the node's admin token: --token (or
// KORVEL_TOKEN) over the resolved settings, else the profile's token, else the node's own config
// file, whose bind address and port stand in where --host and --port are not given.
struct AdminConnection {
  ConnectionSettings settings;
  std::string token;  // a secret
  // Where the token is the node's own config file's: the node it is for.
  std::optional<node::NodeAddress> token_node;
};
Result<AdminConnection> resolve_admin_connection(const std::optional<std::string>& given_token,
                                                 const ConnectionOptions& options,
                                                 ConnectionSettings resolved);

struct PassedOverProfile;

// The three lines printed to standard error when no token is found; `what` names the command
// ("this command"). When the local config could not be read, the second line says why; when a
// session passed over a default profile that holds a token, the last two lines say that and how
// to use it. The program then ends with status 1 without an "Error: " report.
void print_token_required(std::string_view what, std::ostream& err,
                          const Error* read_failure = nullptr,
                          const PassedOverProfile* passed_over = nullptr);

}  // namespace korvel::entry
