/*
 * Works out where the program's folders and store files lie. Base folders come from the platform
 * layer through one helper; on top of them go either the product's own folder or one named by the
 * application's identifier. The store paths all start from the profiles file: an override, a
 * recorded folder, the product's configuration folder and a bare relative name are tried in that
 * order, and the other stores are placed by its result. These functions only compute paths; no
 * folder is created here.
 */
#include "app/paths/folders.h"

#include <string>

#include "core/files/path_text.h"
#include "core/product_env.h"
#include "platform/product_environment.h"
#include "platform/temporary_folder.h"
#include "platform/user_folders.h"

namespace korvel::app {
namespace {

// As named: the stores and the log in these folders are opened through the file door, which
// refuses another account's folder in the store's own words.
std::optional<std::filesystem::path> xdg(platform::UserFolder which) {
  auto folder = platform::user_folder_as_named(which);
  if (!folder) return std::nullopt;
  // Moved out because `folder` is a local about to end; a failed lookup has already become an
  // empty optional, without its reason.
  return std::move(*folder);
}

}  // namespace

std::filesystem::path project_folder_within(platform::ProjectFolderLayout layout,
                                            const std::filesystem::path& base,
                                            ProjectFolderKind kind) {
  switch (layout) {
    case platform::ProjectFolderLayout::xdg:
      // Leaves the switch for the shared return below. `kind` plays no part there: the XDG bases
      // for configuration and data are already different folders.
      break;
    case platform::ProjectFolderLayout::known_folders:
      // The last part keeps configuration and data apart even when both kinds have the same base.
      return base / "tessim" / "Korvel" / (kind == ProjectFolderKind::config ? "config" : "data");
  }
  return base / "korvel";
}

std::optional<ProjectFolders> project_folders() {
  auto config = xdg(platform::UserFolder::config);
  auto data = xdg(platform::UserFolder::data);
  // Both or nothing: a configuration folder without a data folder still gives none. Callers that
  // need only the former use project_config_folder().
  if (!config || !data) return std::nullopt;
  const auto layout = platform::project_folder_layout();
  return ProjectFolders{project_folder_within(layout, *config, ProjectFolderKind::config),
                        project_folder_within(layout, *data, ProjectFolderKind::data)};
}

std::optional<std::filesystem::path> project_config_folder() {
  auto config = xdg(platform::UserFolder::config);
  if (!config) return std::nullopt;
  return project_folder_within(platform::project_folder_layout(), *config,
                               ProjectFolderKind::config);
}

std::optional<std::filesystem::path> shell_folder(ShellFolder which) {
  // Stays empty for a value outside the cases, so such a value ends as "none" rather than as a
  // bare identifier.
  std::optional<std::filesystem::path> base;
  switch (which) {
    case ShellFolder::config:
      base = xdg(platform::UserFolder::config);
      break;
    case ShellFolder::data:
      base = xdg(platform::UserFolder::data);
      break;
    case ShellFolder::local_data:
      base = xdg(platform::UserFolder::local_data);
      break;
    case ShellFolder::cache:
      base = xdg(platform::UserFolder::cache);
      break;
  }
  if (!base) return std::nullopt;
  // With the base "/home/u/.config" this gives "/home/u/.config/dev.tessim.korvel", while the
  // product's folder there is "/home/u/.config/korvel".
  return *base / std::string(kAppIdentifier);
}

std::filesystem::path app_log_folder() {
  if (auto folders = project_folders()) return folders->data;
  return platform::temporary_folder() / "korvel-logs";
}

std::filesystem::path StorePaths::profiles_file(bool* fell_back) const {
  // Cleared before any return, so the caller's flag is right on every path; a null pointer means
  // the caller does not ask.
  if (fell_back) *fell_back = false;
  if (auto set = env::read_prefixed_path("PROFILES_PATH")) return files::path_of_utf8(*set);
  if (recorded_config_folder) return *recorded_config_folder / "profiles.json";
  if (auto folders = project_folders()) return folders->config / "profiles.json";
  if (fell_back) *fell_back = true;
  return "profiles.json";
}

// `name` must be relative: joining an absolute path would discard the folder. The profiles path is
// worked out anew on each call, so a changed override or recorded folder moves this file too.
std::filesystem::path StorePaths::beside_profiles(std::string_view name) const {
  const std::filesystem::path profiles = profiles_file();
  const std::filesystem::path folder = profiles.parent_path();
  return (folder.empty() ? std::filesystem::path(".") : folder) / std::string(name);
}

std::filesystem::path StorePaths::project_ui_state_file() const {
  if (auto set = env::read_prefixed_path("PROJECT_UI_STATE_PATH")) {
    return files::path_of_utf8(*set);
  }
  // With no variable of its own set, the file follows the profiles file: "/srv/k/profiles.json"
  // gives "/srv/k/project-ui-state.json", and the relative "profiles.json" gives
  // "project-ui-state.json" without a leading ".".
  std::filesystem::path path = profiles_file();
  if (!path.has_filename()) return path / "project-ui-state.json";
  return path.replace_filename("project-ui-state.json");
}

std::filesystem::path StorePaths::cloud_account_file() const {
  return beside_profiles("cloud-account.json");
}

}  // namespace korvel::app
