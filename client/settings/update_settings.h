#pragma once

// The [update] table of the local node's own "config.toml": where releases are published and
// which bearer token that place wants. Read only; any problem with it counts as no settings, so
// the update commands fall back to their options and built-in defaults.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::settings {

struct RemoteUpdateSettings {
  std::optional<std::string> manifest_url;
  std::optional<std::string> token;  // a secret
  bool auto_check = true;
  std::uint64_t interval_secs = 21600;
  bool auto_install = true;
  bool fetch_flags = true;
  std::uint64_t flags_interval_secs = 900;

  bool operator==(const RemoteUpdateSettings&) const = default;
};

// The [update] table of a node's config.toml text; none when the text is not TOML, has no
// "update" key, or any known key of the table holds a value of the wrong kind.
std::optional<RemoteUpdateSettings> parse_update_settings(std::string_view config_text);

// The same, from a file; none when it is missing or unreadable.
std::optional<RemoteUpdateSettings> read_update_settings_file(const std::filesystem::path& path);

// The settings of the node that runs under this account (daemon_config_toml_path).
std::optional<RemoteUpdateSettings> read_local_node_update_settings();

}  // namespace korvel::settings
