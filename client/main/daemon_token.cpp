#include "client/main/daemon_token.h"

#include <fmt/format.h>

#include <ostream>

#include "client/settings/config_dir.h"
#include "client/settings/detail/toml_read.h"
#include "client/settings/local_daemon_access.h"
#include "util/files/text_file.h"

namespace korvel::entry {

std::optional<std::string> node_config_token(const std::filesystem::path& config_toml) {
  auto text = files::read_private_settings_file(config_toml);
  if (!text || !*text) return std::nullopt;
  auto table = settings::detail::parse_toml(**text);
  if (!table) return std::nullopt;
  auto token = settings::detail::read_string(*table, "token", "");
  if (!token) return std::nullopt;
  return *token;
}

std::optional<std::string> local_daemon_token() {
  if (auto access = settings::read_local_daemon_access_file()) return access->token;
  if (auto config = settings::daemon_config_toml_path()) return node_config_token(*config);
  return std::nullopt;
}

std::optional<std::string> choose_command_token(const std::optional<std::string>& given,
                                                const std::optional<std::string>& profile_token) {
  if (given) return given;
  if (profile_token) return profile_token;
  return local_daemon_token();
}

void print_token_required(std::string_view what, std::ostream& err) {
  err << fmt::format(
             "error: a daemon token is required for {}: set KORVEL_TOKEN (or OLMET_TOKEN), or "
             "pass --token\n",
             what)
      << "       (no token found in the active profile or the local korveld config)\n"
      << "       Save one: korvel profile add <name> --token <token> --host <host>\n";
}

}  // namespace korvel::entry
