#pragma once

// Where a connected command finds its node: the global options, the session's daemon socket and
// the saved profile, each filling what the one before left open.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/cli/cli.h"
#include "client/connect/pins.h"
#include "client/main/logging.h"
#include "core/result/result.h"

namespace korvel::entry {

// The global options that choose the node (token aside).
struct ConnectionOptions {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::vector<std::string>> nodes;
  bool tls = false;
  std::optional<std::string> profile;     // --profile / KORVEL_PROFILE
  bool profile_from_environment = false;  // named by KORVEL_PROFILE, for the words
};

ConnectionOptions connection_options(const cli::Cli& cli);

struct ConnectionSettings {
  std::string host;
  std::uint16_t port = 0;
  bool tls = false;
  std::optional<std::vector<std::string>> nodes;
  std::optional<std::string> profile_token;  // a secret

  bool operator==(const ConnectionSettings&) const = default;
};

// The node of the session this runs in, from KORVEL_DAEMON_SOCKET (or its older name). A wildcard
// bind address ("0.0.0.0:P", "[::]:P") names no node to dial: none, and a warning on `log`.
std::optional<connect::SocketAddress> daemon_socket_from_env(const Logger& log);

// The profile is the named one, else the default one, except that inside a node-started session
// (a daemon socket) only a named profile counts. Host and port: option, socket, profile, default.
// TLS: the option or the profile's flag. Nodes: the option, else the profile's list. Errors: the
// profiles file cannot be read, no configuration folder, or the named profile is not saved; and
// inside a session, a named profile whose node is not the one the socket makes the command dial
// (check_profile_node): its token, or the session's, never goes to a node it is not for.
Result<ConnectionSettings> resolve_command_connection_settings(
    const ConnectionOptions& options, const std::optional<connect::SocketAddress>& daemon_socket);

}  // namespace korvel::entry
