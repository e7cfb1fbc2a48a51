#include <string>
#include <string_view>

#include "core/files/path_text.h"
#include "platform/environment_variables.h"
#include "platform/machine_places.h"
#include "platform/user_folders.h"

namespace korvel::platform {

namespace {

// The folder the environment's variable names, else Windows' own default.
std::filesystem::path named_or(const char* variable, std::string_view fallback) {
  auto named = environment_value(variable);
  return files::path_of_utf8(named && !named->empty() ? std::string_view(*named) : fallback);
}

// `place` beneath KORVEL_SYSTEM_ROOT when that is set (its drive left out), else as it is.
std::filesystem::path under_system_root(const std::filesystem::path& place) {
  auto root = environment_value("KORVEL_SYSTEM_ROOT");
  if (!root || root->empty()) return place;
  return files::path_of_utf8(*root) / place.relative_path();
}

std::filesystem::path program_files() {
  return named_or("ProgramFiles", "C:\\Program Files");
}

std::filesystem::path program_data() {
  return named_or("PROGRAMDATA", "C:\\ProgramData");
}

}  // namespace

std::filesystem::path machine_program_folder() {
  return under_system_root(program_files() / "Korvel");
}

std::optional<std::string> machine_run_as_helper_name() {
  return std::string("korvel-runas.exe");
}

std::filesystem::path machine_node_settings_file() {
  return under_system_root(program_data() / "Korvel" / "config.toml");
}

std::filesystem::path machine_cutover_journal_folder() {
  return under_system_root(program_data() / "Korvel" / "migration");
}

std::filesystem::path older_machine_program_folder() {
  return under_system_root(std::filesystem::path("C:\\Program Files\\Olmet"));
}

std::filesystem::path older_shared_node_program() {
  return under_system_root(std::filesystem::path("C:\\Program Files (x86)\\Olmet\\olmetd.exe"));
}

// The local application-data folder (LOCALAPPDATA, else the known folder LocalAppData), which
// the user folders answer as the cache's.
Result<std::filesystem::path> user_program_folder() {
  auto local = user_folder(UserFolder::cache);
  if (!local) return std::move(local).error();
  return *local / "Programs" / "Korvel";
}

// Its installer's own places, named as it names them, not by ProgramFiles.
std::vector<std::filesystem::path> tailscale_program_places() {
  return {under_system_root(std::filesystem::path("C:\\Program Files\\Tailscale\\tailscale.exe")),
          under_system_root(
              std::filesystem::path("C:\\Program Files (x86)\\Tailscale\\tailscale.exe"))};
}

std::optional<std::filesystem::path> older_user_node_program() {
  auto local = environment_value("LOCALAPPDATA");
  if (!local || local->empty()) return std::nullopt;
  return files::path_of_utf8(*local) / "Programs" / "Olmet" / "olmetd.exe";
}

}  // namespace korvel::platform
