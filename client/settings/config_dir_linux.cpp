// Where Linux keeps per-user configuration: the XDG base directories, with the account's home
// folder from the password database when $HOME is not set.

#include "client/settings/config_dir.h"
#include "platform/user_folders.h"

namespace korvel::settings {

std::optional<std::filesystem::path> project_config_dir(const ProjectId& project) {
  return xdg_project_config_dir(project, platform::environment_value("XDG_CONFIG_HOME"),
                                platform::home_folder());
}

}  // namespace korvel::settings
