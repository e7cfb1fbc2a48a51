#include "platform/machine_places.h"

#include "platform/service.h"
#include "platform/user_folders.h"

namespace korvel::platform {

std::filesystem::path machine_program_folder() {
  return system_path("/opt/korvel");
}

std::optional<std::string> machine_run_as_helper_name() {
  return std::nullopt;
}

std::filesystem::path machine_node_settings_file() {
  return system_path("/etc/korvel/config.toml");
}

std::filesystem::path machine_cutover_journal_folder() {
  return system_path("/var/lib/korvel/migration");
}

std::filesystem::path older_machine_program_folder() {
  return system_path("/opt/olmet");
}

std::filesystem::path older_shared_node_program() {
  return system_path("/usr/local/bin/olmetd");
}

Result<std::filesystem::path> user_program_folder() {
  auto data = user_folder(UserFolder::data);
  if (!data) return std::move(data).error();
  return *data / "korvel";
}

std::optional<std::filesystem::path> older_user_node_program() {
  return std::nullopt;
}

std::vector<std::filesystem::path> tailscale_program_places() {
  return {};
}

}  // namespace korvel::platform
