#include "client/settings/install_layout.h"

#include <fmt/format.h>

#include "client/settings/config_dir.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/program.h"
#include "platform/machine_places.h"
#include "platform/program_file_name.h"
#include "platform/user_folders.h"

namespace korvel::settings {

std::string daemon_file_name() {
  return platform::program_file_name("korveld");
}

std::optional<std::filesystem::path> user_data_home() {
  // As named: the install's files and its program folder are opened through the file door.
  auto data = platform::user_folder_as_named(platform::UserFolder::data);
  if (!data) return std::nullopt;
  return std::move(*data);
}

std::filesystem::path system_config_path() {
  return platform::machine_node_settings_file();
}

Result<InstallLayout> install_layout(bool user) {
  InstallLayout layout;
  layout.user = user;
  if (user) {
    // Checked before anything is written: the program, its unit and its config go nowhere
    // another account owns or may write, refused in the resolver's words.
    KORVEL_ASSIGN_OR_RETURN(layout.install_dir, platform::user_program_folder());
    KORVEL_TRY(platform::user_folder(platform::UserFolder::config));
    auto config = settings::config_dir();
    if (!config) return settings::no_config_folder("could not determine config directory");
    layout.config = *config / "config.toml";
  } else {
    layout.install_dir = platform::machine_program_folder();
    layout.config = system_config_path();
  }
  layout.daemon = layout.install_dir / daemon_file_name();
  return layout;
}

namespace {

// The image `name` beside the running program, its folder held to the rule of a folder a
// program is run from: what is copied becomes a program the machine or the user runs.
Result<std::filesystem::path> image_beside_this_program(const std::string& name,
                                                        std::string_view what) {
  auto self = platform::local_boundary::running_program_path();
  if (!self) return Error{"cannot resolve the korvel executable", self.error().message()};
  std::error_code error;
  std::filesystem::path image = self->parent_path() / name;
  if (!std::filesystem::is_regular_file(image, error)) {
    return Error{
        fmt::format("the {} image {} is not beside this program", what, files::path_utf8(image))};
  }
  if (auto refused = platform::local_boundary::program_folder_refusal(image.parent_path())) {
    return Error{fmt::format("the {} image {} was not used", what, files::path_utf8(image)),
                 *refused};
  }
  return image;
}

}  // namespace

Result<std::filesystem::path> daemon_image_path() {
  return image_beside_this_program(daemon_file_name(), "daemon");
}

Result<std::optional<std::filesystem::path>> run_as_helper_image_path() {
  const std::optional<std::string> name = platform::machine_run_as_helper_name();
  if (!name) return std::optional<std::filesystem::path>();
  KORVEL_ASSIGN_OR_RETURN(auto image, image_beside_this_program(*name, "run-as helper"));
  return std::optional<std::filesystem::path>(std::move(image));
}

}  // namespace korvel::settings
