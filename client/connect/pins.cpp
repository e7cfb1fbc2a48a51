#include "client/connect/pins.h"

#include <fmt/format.h>

#include <cstdlib>

#include "client/settings/config_dir.h"
#include "client/settings/local_daemon_access.h"
#include "client/settings/node_address.h"
#include "core/product.h"
#include "core/product_env.h"

namespace korvel::connect {
namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> korvel_env(std::string_view name) {
  return env::read_prefixed(name);
}

Status<> check_token(std::string_view token) {
  const std::string_view t = trim(token);
  if (t.empty()) {
    return Error{
        "no Korvel token: KORVEL_TOKEN is empty. Inside a Korvel session the daemon sets it; if "
        "this runs from an agent's MCP server, the agent was started without the session "
        "environment"};
  }
  const bool placeholder = (t.size() >= 2 && t.starts_with("${")) ||
                           (t.size() >= 5 && t.starts_with("$env:")) || t.starts_with("%");
  if (placeholder) {
    return Error{fmt::format(
        "no Korvel token: got the unexpanded placeholder `{}`, so KORVEL_TOKEN was not set in "
        "the process that started this one",
        t)};
  }
  return Unit{};
}

Result<identity::NodeKey> parse_identity_argument(std::string_view text) {
  std::string lowered(trim(text));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto key = identity::parse_node_identity_hex(lowered);
  if (!key) {
    return with_context("a node identity is 64 hex characters (korvel identity show prints it)",
                        key.error());
  }
  return *key;
}

void IdentityPins::record_daemon_pin(const settings::NodeAddress& node,
                                     const identity::NodeKey& key) {
  daemon_pins.insert_or_assign(node.key(), key);
}

std::optional<SocketAddress> daemon_socket_from_environment() {
  auto value = korvel_env("DAEMON_SOCKET");
  if (!value) return std::nullopt;
  return settings::parse_daemon_socket(*value);
}

Result<PinLookup> pinned_identity_for(const IdentityPins& pins, const settings::NodeAddress& node) {
  const std::string key = node.key();
  auto path = settings::known_nodes_path();
  if (!path) return std::move(path).error();
  PinLookup lookup{*path, std::nullopt};
  if (pins.explicit_pin) {
    lookup.pin = IdentityPin{*pins.explicit_pin, std::string(kExplicitPinSource)};
    return lookup;
  }
  if (auto it = pins.daemon_pins.find(key); it != pins.daemon_pins.end()) {
    lookup.pin = IdentityPin{it->second, std::string(kDaemonPinSource)};
    return lookup;
  }
  auto daemon_identity = korvel_env("DAEMON_IDENTITY");
  if (!daemon_identity) return lookup;
  auto socket = daemon_socket_from_environment();
  if (!socket || socket->key() != key || trim(*daemon_identity).empty()) {
    return lookup;
  }
  auto parsed = parse_identity_argument(*daemon_identity);
  if (!parsed) return with_context("KORVEL_DAEMON_IDENTITY is not an identity", parsed.error());
  lookup.pin = IdentityPin{*parsed, std::string(kEnvironmentPinSource)};
  return lookup;
}

Result<LocalDaemonEndpoint> resolve_local_daemon_connection(std::optional<std::string> host,
                                                            std::optional<std::uint16_t> port,
                                                            std::optional<std::string> token,
                                                            bool tls) {
  const auto access = settings::read_local_daemon_access_file();
  const auto socket = daemon_socket_from_environment();
  LocalDaemonEndpoint out;
  if (token) {
    out.token = *token;
  } else if (access) {
    out.token = access->token;
  } else {
    return Error{std::string(kNoDaemonToken)};
  }
  if (host && port) {
    out.host = *host;
    out.port = *port;
  } else if (socket) {
    out.host = socket->host;
    out.port = socket->port;
  } else if (access) {
    out.host = access->host;
    out.port = access->port;
  } else {
    out.host = host ? *host : std::string(kDefaultDaemonHost);
    out.port = port ? *port : product::kDefaultNodePort;
  }
  out.tls = tls || (access && access->tls);
  if (access && access->host == out.host && access->port == out.port && access->identity) {
    auto parsed = parse_identity_argument(*access->identity);
    if (!parsed) {
      return with_context("the local daemon access file holds an invalid identity", parsed.error());
    }
    out.pins.record_daemon_pin(settings::node_address(out.host, out.port), *parsed);
    out.identity = *access->identity;
  }
  return out;
}

}  // namespace korvel::connect
