#include "app/paths/folders.h"

#include <cstdlib>
#include <string>

#include "core/product_env.h"

namespace korvel::app {
namespace {

std::optional<std::filesystem::path> xdg(const char* variable, const char* under_home) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<ProjectFolders> project_folders() {
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  auto data = xdg("XDG_DATA_HOME", ".local/share");
  if (!config || !data) return std::nullopt;
  return ProjectFolders{*config / "korvel", *data / "korvel"};
}

std::optional<std::filesystem::path> shell_folder(ShellFolder which) {
  std::optional<std::filesystem::path> base;
  switch (which) {
    case ShellFolder::config:
      base = xdg("XDG_CONFIG_HOME", ".config");
      break;
    case ShellFolder::data:
    case ShellFolder::local_data:
      base = xdg("XDG_DATA_HOME", ".local/share");
      break;
    case ShellFolder::cache:
      base = xdg("XDG_CACHE_HOME", ".cache");
      break;
  }
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier);
}

std::filesystem::path app_log_folder() {
  if (auto folders = project_folders()) return folders->data;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path("/tmp") : temp) / "korvel-logs";
}

std::filesystem::path StorePaths::profiles_file(bool* fell_back) const {
  if (fell_back) *fell_back = false;
  if (auto set = env::read_prefixed_path("PROFILES_PATH")) return std::filesystem::path(*set);
  if (recorded_config_folder) return *recorded_config_folder / "profiles.json";
  if (auto folders = project_folders()) return folders->config / "profiles.json";
  if (fell_back) *fell_back = true;
  return "profiles.json";
}

std::filesystem::path StorePaths::beside_profiles(std::string_view name) const {
  const std::filesystem::path profiles = profiles_file();
  const std::filesystem::path folder = profiles.parent_path();
  return (folder.empty() ? std::filesystem::path(".") : folder) / std::string(name);
}

std::filesystem::path StorePaths::project_ui_state_file() const {
  if (auto set = env::read_prefixed_path("PROJECT_UI_STATE_PATH")) {
    return std::filesystem::path(*set);
  }
  std::filesystem::path path = profiles_file();
  if (!path.has_filename()) return path / "project-ui-state.json";
  return path.replace_filename("project-ui-state.json");
}

std::filesystem::path StorePaths::cloud_account_file() const {
  return beside_profiles("cloud-account.json");
}

}  // namespace korvel::app
