#include "client/settings/install_layout.h"

#include "client/settings/config_dir.h"
#include "platform/local_boundary/own_program.h"
#include "platform/service.h"
#include "platform/user_folders.h"

namespace korvel::settings {

std::optional<std::filesystem::path> user_data_home() {
  // As named: the install's files and its program folder are opened through the file door.
  auto data = platform::user_folder_as_named(platform::UserFolder::data);
  if (!data) return std::nullopt;
  return std::move(*data);
}

std::filesystem::path system_config_path() {
  return platform::system_path("/etc/korvel/config.toml");
}

Result<InstallLayout> install_layout(bool user) {
  InstallLayout layout;
  layout.user = user;
  if (user) {
    auto data = user_data_home();
    if (!data) return Error{"could not determine the home directory"};
    auto config = settings::config_dir();
    if (!config) return Error{"could not determine config directory"};
    layout.install_dir = *data / "korvel";
    layout.config = *config / "config.toml";
  } else {
    layout.install_dir = platform::system_path("/opt/korvel");
    layout.config = system_config_path();
  }
  layout.daemon = layout.install_dir / kDaemonFileName;
  return layout;
}

Result<std::filesystem::path> daemon_image_path() {
  auto self = platform::local_boundary::running_program_path();
  if (!self) return Error{"cannot resolve the korvel executable", self.error().message()};
  std::error_code error;
  std::filesystem::path image = self->parent_path() / kDaemonFileName;
  if (!std::filesystem::is_regular_file(image, error)) {
    return Error{"the daemon image " + image.string() + " is not beside this program"};
  }
  return image;
}

}  // namespace korvel::settings
