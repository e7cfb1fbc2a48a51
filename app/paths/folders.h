#pragma once

// Where the desktop application keeps its files on this machine. The shell's folders follow the
// application's identifier under the XDG base folders; the product's own folders ("dev", "tessim",
// "Korvel") are laid out as the system lays out a program's folders: $XDG_CONFIG_HOME/korvel and
// $XDG_DATA_HOME/korvel here.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/user_folders.h"

namespace korvel::app {

inline constexpr std::string_view kAppIdentifier = "dev.tessim.korvel";

struct ProjectFolders {
  std::filesystem::path config;
  std::filesystem::path data;
};

enum class ProjectFolderKind { config, data };

// The product's folder of `kind` within `base`, the user's folder of that kind, as `layout` lays
// a program's folders out: "korvel" for the XDG folders; "tessim", "Korvel", then "config" or
// "data" for the known folders.
std::filesystem::path project_folder_within(platform::ProjectFolderLayout layout,
                                            const std::filesystem::path& base,
                                            ProjectFolderKind kind);

// None when neither the XDG variables nor HOME name a folder.
std::optional<ProjectFolders> project_folders();

// The product's configuration folder alone, none when no configuration folder is known.
std::optional<std::filesystem::path> project_config_folder();

// The shell's per-application folders (configuration, data, local data, cache), each the
// user's folder of its kind joined with the application's identifier: the local data's is the
// one kept on this machine alone (Windows: LocalAppData, where the data's is RoamingAppData).
enum class ShellFolder { config, data, local_data, cache };
std::optional<std::filesystem::path> shell_folder(ShellFolder which);

// The log folder: the product's data folder, else the temporary folder's "korvel-logs".
std::filesystem::path app_log_folder();

// Where the local stores are: the profiles file decides, and the others sit beside it.
struct StorePaths {
  // The shell's configuration folder once the set-up hook has recorded it.
  std::optional<std::filesystem::path> recorded_config_folder;

  // "PROFILES_PATH" from the environment, the recorded folder's "profiles.json", the product's
  // configuration folder's, or the relative "profiles.json"; `fell_back` tells the last case.
  std::filesystem::path profiles_file(bool* fell_back = nullptr) const;
  // A file beside the profiles file ("." when that path has no folder).
  std::filesystem::path beside_profiles(std::string_view name) const;
  std::filesystem::path project_ui_state_file() const;
  std::filesystem::path cloud_account_file() const;
};

}  // namespace korvel::app
