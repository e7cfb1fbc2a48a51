// Where Linux keeps per-user configuration: the XDG base directories, with the account's home
// folder from the password database when $HOME is not set.

#include "client/settings/config_dir.h"
#include "platform/user_folders.h"

namespace korvel::settings {

std::optional<std::filesystem::path> project_config_dir(const ProjectId& project) {
  // As named: the files in it are opened through the file door, which refuses another account's
  // folder in its own words.
  auto config = platform::user_folder_as_named(platform::UserFolder::config);
  if (!config) return std::nullopt;
  return xdg_project_config_dir(project, config->string(), std::nullopt);
}

}  // namespace korvel::settings
