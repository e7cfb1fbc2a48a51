#include "client/settings/update_settings.h"

#include "client/settings/config_dir.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/toml/toml_read.h"

namespace korvel::settings {

std::optional<RemoteUpdateSettings> parse_update_settings(std::string_view config_text) {
  auto document = toml_io::parse_toml(config_text);
  if (!document) return std::nullopt;
  const toml::node* node = document->get("update");
  if (node == nullptr || !node->is_table()) return std::nullopt;
  const toml::table& table = *node->as_table();
  constexpr std::string_view where = "update";

  const auto manifest_url = toml_io::read_string(table, "manifest_url", where);
  const auto token = toml_io::read_string(table, "token", where);
  const auto auto_check = toml_io::read_bool(table, "auto_check", where);
  const auto interval = toml_io::read_u64(table, "interval_secs", where);
  const auto auto_install = toml_io::read_bool(table, "auto_install", where);
  const auto fetch_flags = toml_io::read_bool(table, "fetch_flags", where);
  const auto flags_interval = toml_io::read_u64(table, "flags_interval_secs", where);
  if (!manifest_url || !token || !auto_check || !interval || !auto_install || !fetch_flags ||
      !flags_interval) {
    return std::nullopt;
  }
  RemoteUpdateSettings settings;
  settings.manifest_url = *manifest_url;
  settings.token = *token;
  settings.auto_check = auto_check->value_or(settings.auto_check);
  settings.interval_secs = interval->value_or(settings.interval_secs);
  settings.auto_install = auto_install->value_or(settings.auto_install);
  settings.fetch_flags = fetch_flags->value_or(settings.fetch_flags);
  settings.flags_interval_secs = flags_interval->value_or(settings.flags_interval_secs);
  return settings;
}

std::optional<RemoteUpdateSettings> read_update_settings_file(const std::filesystem::path& path) {
  auto text = files::read_store_text(files::stores::kNodeConfig, path);
  if (!text || !*text) return std::nullopt;
  return parse_update_settings(**text);
}

std::optional<RemoteUpdateSettings> read_local_node_update_settings() {
  const auto path = daemon_config_toml_path();
  if (!path) return std::nullopt;
  return read_update_settings_file(*path);
}

}  // namespace korvel::settings
