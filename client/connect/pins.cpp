/*
 * Decides which identity a node must prove, and where the local node is and with which token to
 * reach it. The sources are the run's pins and options, the session's environment and the local
 * daemon's access file. Both resolvers fall through these in a fixed order, and a present but
 * malformed identity is an error, not a reason to try the next source.
 */
#include "client/connect/pins.h"

#include "client/settings/config_dir.h"
#include "client/settings/local_daemon_access.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "core/text_trim.h"

namespace korvel::connect {
std::optional<SocketAddress> daemon_socket_from_environment() {
  auto value = node::korvel_env("DAEMON_SOCKET");
  if (!value) return std::nullopt;
  return node::parse_daemon_socket(*value);
}

Result<node::PinLookup> pinned_identity_for(const node::IdentityPins& pins,
                                            const node::NodeAddress& node) {
  const std::string key = node.key();
  auto path = settings::known_nodes_path();
  // Under a home folder that is not there no node is known: the lookup names no file, and a
  // node's identity is not recorded (KnownNodesBook says why).
  if (!path && !settings::config_folder_home_not_there()) return path.error();
  node::PinLookup lookup{path ? *path : std::filesystem::path(), std::nullopt};
  // Taken without comparing addresses: an explicit pin holds for whatever node is being dialled.
  if (pins.explicit_pin) {
    lookup.pin = node::IdentityPin{*pins.explicit_pin, std::string(node::kExplicitPinSource)};
    return lookup;
  }
  if (auto it = pins.daemon_pins.find(key); it != pins.daemon_pins.end()) {
    lookup.pin = node::IdentityPin{it->second, std::string(node::kDaemonPinSource)};
    return lookup;
  }
  auto daemon_identity = node::korvel_env("DAEMON_IDENTITY");
  if (!daemon_identity) return lookup;
  auto socket = daemon_socket_from_environment();
  // The environment's identity belongs to the session's own node only. For another address, or a
  // blank value, the lookup stays unpinned and the caller may look further.
  if (!socket || socket->key() != key || trim_ascii_space(*daemon_identity).empty()) {
    return lookup;
  }
  auto parsed = node::parse_identity_argument(*daemon_identity);
  if (!parsed) return with_context("KORVEL_DAEMON_IDENTITY is not an identity", parsed.error());
  lookup.pin = node::IdentityPin{*parsed, std::string(node::kEnvironmentPinSource)};
  return lookup;
}

Result<LocalDaemonEndpoint> resolve_local_daemon_connection(
    const std::optional<SocketAddress>& daemon_socket, std::optional<std::string> host,
    std::optional<std::uint16_t> port, std::optional<std::string> token, bool tls) {
  const auto read = settings::read_local_daemon_access();
  // `read` has three outcomes: access data, no data, or a failed read. The last two both leave
  // `access` empty, but `read` still tells them apart below, where a missing token needs its
  // reason.
  const std::optional<settings::LocalDaemonAccess> access =
      read ? *read : std::optional<settings::LocalDaemonAccess>();
  LocalDaemonEndpoint out;
  // With a token given, a failed read of the access file is not reported, since the file is then
  // not required.
  if (token) {
    out.token = *token;
  } else if (access) {
    out.token = access->token;
    out.token_node = node::node_address(access->host, access->port);
  } else if (!read) {
    // The access file there was not used: the reason is the user's to see.
    return with_context(std::string(kNoDaemonToken), read.error());
  } else {
    return Error{LocalDaemonFailure::no_token, std::string(kNoDaemonToken)};
  }
  // The options win only as a pair. A host without a port gives way to the session's socket or the
  // access file, and is used with the default port only when neither exists.
  if (host && port) {
    out.host = *host;
    out.port = *port;
  } else if (daemon_socket) {
    out.host = daemon_socket->host;
    out.port = daemon_socket->port;
  } else if (access) {
    out.host = access->host;
    out.port = access->port;
  } else {
    out.host = host ? *host : std::string(kDefaultDaemonHost);
    out.port = port ? *port : product::kDefaultNodePort;
  }
  out.tls = tls || (access && access->tls);
  // The file's identity is pinned only if the chosen endpoint is the file's own. If the file names
  // port 7000 and the options port 7001, no pin is set, as it would demand one node's identity
  // from another.
  if (access && access->host == out.host && access->port == out.port && access->identity) {
    auto parsed = node::parse_identity_argument(*access->identity);
    if (!parsed) {
      return with_context("the local daemon access file holds an invalid identity", parsed.error());
    }
    out.pins.record_daemon_pin(node::node_address(out.host, out.port), *parsed);
    out.identity = *access->identity;
  }
  return out;
}

}  // namespace korvel::connect
