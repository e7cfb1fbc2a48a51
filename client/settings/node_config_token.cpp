#include "client/settings/node_config_token.h"

#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/toml/toml_read.h"

namespace korvel::settings {

Result<std::optional<std::string>> node_config_token(const std::filesystem::path& config_toml) {
  auto text = files::read_store_text(files::stores::kNodeConfig, config_toml);
  if (!text) return with_context("reading " + files::path_utf8(config_toml), text.error().error);
  if (!*text) return std::optional<std::string>{};
  auto table = toml_io::parse_toml(**text);
  if (!table) return std::optional<std::string>{};
  auto token = toml_io::read_string(*table, "token", "");
  if (!token) return std::optional<std::string>{};
  return std::optional(*token);
}

}  // namespace korvel::settings
