#include "client/settings/local_daemon_access.h"

#include <limits>

#include "client/settings/config_dir.h"
#include "core/files/path_text.h"
#include "core/files/text_file.h"
#include "core/toml/toml_read.h"

namespace korvel::settings {

std::optional<LocalDaemonAccess> parse_local_daemon_access(std::string_view text) {
  auto document = toml_io::parse_toml(text);
  if (!document) return std::nullopt;
  const toml::table& table = *document;
  const auto* host = table.get_as<std::string>("host");
  const auto* port = table.get_as<std::int64_t>("port");
  const auto* token = table.get_as<std::string>("token");
  if (host == nullptr || token == nullptr || port == nullptr || port->get() < 0 ||
      port->get() > std::numeric_limits<std::uint16_t>::max()) {
    return std::nullopt;
  }
  LocalDaemonAccess access;
  access.host = host->get();
  access.port = static_cast<std::uint16_t>(port->get());
  access.token = token->get();
  if (const auto* tls = table.get_as<bool>("tls")) access.tls = tls->get();
  if (const auto* identity = table.get_as<std::string>("identity")) {
    access.identity = identity->get();
  }
  return access;
}

std::optional<LocalDaemonAccess> read_local_daemon_access_file(const std::filesystem::path& path) {
  auto text = files::read_private_settings_file(path);
  if (!text || !*text) return std::nullopt;
  return parse_local_daemon_access(**text);
}

Result<std::optional<LocalDaemonAccess>> read_local_daemon_access() {
  const auto path = local_daemon_access_path();
  if (!path) return std::optional<LocalDaemonAccess>();
  auto text = files::read_private_settings_file(*path);
  if (!text) return Error{files::path_utf8(*path) + " was not used", text.error().full_text()};
  if (!*text) return std::optional<LocalDaemonAccess>();
  return parse_local_daemon_access(**text);
}

std::optional<LocalDaemonAccess> read_local_daemon_access_file() {
  auto access = read_local_daemon_access();
  if (!access) return std::nullopt;
  return *access;
}

}  // namespace korvel::settings
