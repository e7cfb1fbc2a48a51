#include "client/main/daemon_token.h"

#include <fmt/format.h>

#include <ostream>

#include "client/main/session_profile.h"
#include "client/settings/config_dir.h"
#include "client/settings/local_daemon_access.h"
#include "client/settings/node_config_token.h"
#include "client/settings/node_listen_address.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/product.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/toml/toml_read.h"
#include "platform/system_words.h"

namespace korvel::entry {

Result<std::optional<LocalNodeToken>> local_node_token() {
  auto access = settings::read_local_daemon_access();
  if (access && *access) {
    return std::optional(
        LocalNodeToken{(*access)->token, node::node_address((*access)->host, (*access)->port)});
  }
  Result<std::optional<std::string>> config_token = std::optional<std::string>{};
  std::optional<settings::NodeListenAddress> listens;
  if (auto config = settings::daemon_config_toml_path()) {
    config_token = settings::node_config_token(*config);
    listens = settings::read_node_listen_address(*config);
  }
  // No token from the settings either: why the access file there was not used is the answer.
  if (!access && config_token && !*config_token) return std::move(access).error();
  if (!config_token) return std::move(config_token).error();
  if (!*config_token) return std::optional<LocalNodeToken>();
  const settings::NodeListenAddress where = listens.value_or(settings::NodeListenAddress{});
  return std::optional(
      LocalNodeToken{std::move(**config_token),
                     node::node_address(settings::node_probe_host(where),
                                        where.port.value_or(product::kDefaultNodePort))});
}

Result<std::optional<std::string>> local_daemon_token() {
  KORVEL_ASSIGN_OR_RETURN(auto found, local_node_token());
  if (!found) return std::optional<std::string>();
  return std::optional(std::move(found->token));
}

Result<std::optional<ChosenToken>> choose_command_token(
    const std::optional<std::string>& given, const std::optional<std::string>& profile_token) {
  if (given) return std::optional(ChosenToken{*given, std::nullopt});
  if (profile_token) return std::optional(ChosenToken{*profile_token, std::nullopt});
  KORVEL_ASSIGN_OR_RETURN(auto local, local_node_token());
  if (!local) return std::optional<ChosenToken>();
  return std::optional(ChosenToken{std::move(local->token), std::move(local->node)});
}

Result<NodeConfigEndpoint> read_daemon_config_endpoint(const std::filesystem::path& config_toml) {
  auto read = files::read_store_text(files::stores::kNodeConfig, config_toml);
  if (!read) return std::move(read.error().error);
  auto& text = *read;
  if (!text) return Error{"reading " + files::path_utf8(config_toml), "the file does not exist"};
  auto table = toml_io::parse_toml(*text);
  if (!table) return Error{"parsing " + files::path_utf8(config_toml), table.error().full_text()};
  NodeConfigEndpoint endpoint;
  const auto* token = table->get_as<std::string>("token");
  if (token == nullptr || token->get().empty())
    return Error{"the local daemon config has no token"};
  endpoint.token = token->get();
  auto listens = settings::parse_node_listen_address(*text);
  endpoint.bind = std::move(listens.bind);
  endpoint.port = listens.port;
  return endpoint;
}

std::optional<LocalNodeAddress> local_node_address() {
  if (auto access = settings::read_local_daemon_access_file()) {
    return LocalNodeAddress{std::move(access->host), access->port, access->tls};
  }
  const auto path = settings::daemon_config_toml_path();
  if (!path) return std::nullopt;
  const auto listens = settings::read_node_listen_address(*path);
  if (!listens || !listens->port) return std::nullopt;
  return LocalNodeAddress{settings::node_probe_host(*listens), *listens->port, false};
}

Result<AdminConnection> resolve_admin_connection(const std::optional<std::string>& given_token,
                                                 const ConnectionOptions& options,
                                                 ConnectionSettings resolved) {
  if (given_token) return AdminConnection{std::move(resolved), *given_token, std::nullopt};
  if (resolved.profile_token) {
    std::string token = *resolved.profile_token;
    return AdminConnection{std::move(resolved), std::move(token), std::nullopt};
  }
  const std::string no_token = fmt::format(
      "no admin token: pass --token, use a saved profile, or run `{} korvel daemon "
      "link` on the node so the daemon config can be read",
      platform::system_words().machine_rights_tool);
  const auto path = settings::daemon_config_toml_path();
  if (!path) return Error{no_token, path.error().full_text()};
  auto endpoint = read_daemon_config_endpoint(*path);
  if (!endpoint) return Error{no_token, endpoint.error().full_text()};
  ConnectionSettings settings;
  settings.host =
      options.host.value_or(endpoint->bind.value_or(std::string(connect::kDefaultDaemonHost)));
  settings.port = options.port.value_or(endpoint->port.value_or(product::kDefaultNodePort));
  settings.tls = options.tls;
  node::NodeAddress own =
      node::node_address(endpoint->bind.value_or(std::string(connect::kDefaultDaemonHost)),
                         endpoint->port.value_or(product::kDefaultNodePort));
  return AdminConnection{std::move(settings), std::move(endpoint->token), std::move(own)};
}

void print_token_required(std::string_view what, std::ostream& err, const Error* read_failure,
                          const PassedOverProfile* passed_over) {
  err << fmt::format(
      "error: a daemon token is required for {}: set KORVEL_TOKEN (or OLMET_TOKEN), or pass "
      "--token\n",
      what);
  if (passed_over) {
    err << passed_over_lines(*passed_over,
                             read_failure ? std::string(one_line_text(read_failure->full_text()))
                                          : "no token found in the local korveld config");
    return;
  }
  err << (read_failure
              ? fmt::format("       ({})\n", std::string(one_line_text(read_failure->full_text())))
              : std::string("       (no token found in the active profile or the local korveld "
                            "config)\n"))
      << "       Save one: korvel profile add <name> --token <token> --host <host>\n";
}

}  // namespace korvel::entry
