#include "client/main/connection_settings.h"

#include "client/main/daemon_token.h"
#include "client/main/environment.h"
#include "client/main/session_profile.h"
#include "client/settings/config_dir.h"
#include "client/settings/profiles.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "node/node_address.h"
#include "platform/product_environment.h"

namespace korvel::entry {

ConnectionOptions connection_options(const cli::Cli& cli) {
  ConnectionOptions options{cli.host, cli.port, cli.nodes, cli.tls, cli.profile};
  options.profile_from_environment = cli.sources.profile == cli::ValueSource::Environment;
  return options;
}

std::optional<connect::SocketAddress> daemon_socket_from_env(const Logger& log) {
  if (auto socket = connect::daemon_socket_from_environment()) return socket;
  // The reader above gives none for a wildcard too; only this caller has a log to say why.
  const LookupResult found = read_prefixed_env_var("DAEMON_SOCKET");
  const auto address = node::parse_node_address(found.value);
  if (found.kind == LookupResult::Kind::value && address && node::is_wildcard_host(address->host)) {
    log.log(LogLevel::warn, node::kDaemonSocketLogTarget, node::kWildcardDaemonSocketWarning,
            {{"socket", found.value}});
  }
  return std::nullopt;
}

Result<ConnectionSettings> resolve_command_connection_settings(
    const ConnectionOptions& options, const std::optional<connect::SocketAddress>& daemon_socket) {
  std::optional<settings::Profile> profile;
  // Inside a session the socket names the node; a default profile saved for the terminal must not
  // send the session's commands elsewhere.
  if (options.profile || !daemon_socket) {
    auto path = settings::profiles_path();
    // Under a home folder that is not there no profile is saved: the command runs on what its
    // options and environment give, unless it names a profile.
    if (!path && (options.profile || !settings::config_folder_home_not_there())) {
      return path.error();
    }
    if (path) {
      KORVEL_ASSIGN_OR_RETURN(auto profiles, settings::load_profiles(*path));
      KORVEL_ASSIGN_OR_RETURN(
          auto chosen,
          settings::active_profile(profiles, options.profile
                                                 ? std::optional<std::string_view>(*options.profile)
                                                 : std::nullopt));
      profile = std::move(chosen);
    }
  }

  ConnectionSettings out;
  // Naming no node at all, the command goes where the node of this machine listens.
  if (!options.host && !options.port && !daemon_socket && !profile) {
    if (auto local = local_node_address()) {
      out.host = std::move(local->host);
      out.port = local->port;
      out.tls = options.tls || local->tls;
      out.nodes = options.nodes;
      return out;
    }
  }
  if (options.host) {
    out.host = *options.host;
  } else if (daemon_socket) {
    out.host = daemon_socket->host;
  } else if (profile && profile->host) {
    out.host = *profile->host;
  } else {
    out.host = std::string(connect::kDefaultDaemonHost);
  }
  if (options.port) {
    out.port = *options.port;
  } else if (daemon_socket) {
    out.port = daemon_socket->port;
  } else if (profile && profile->port) {
    out.port = *profile->port;
  } else {
    out.port = product::kDefaultNodePort;
  }
  out.tls = options.tls || (profile && profile->tls.value_or(false));
  if (options.nodes) {
    out.nodes = options.nodes;
  } else if (profile) {
    out.nodes = profile->nodes;
  }
  // The socket stands before the profile's host and port: the command must still reach the
  // profile's node, or nothing of it (its token above all) goes anywhere.
  if (profile && daemon_socket && !out.nodes) {
    const SessionDial dial{node::node_address(out.host, out.port), !options.host, !options.port};
    KORVEL_TRY(check_profile_node(options, *profile, dial));
  }
  if (profile) out.profile_token = profile->token;
  return out;
}

}  // namespace korvel::entry
