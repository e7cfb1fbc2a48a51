#pragma once

// The per-user configuration folder of the command-line program and the paths of its files.
//
// The folder follows each platform's own convention for the project ("dev", "tessim", "Korvel"):
// on Linux the XDG base directories ($XDG_CONFIG_HOME, else ~/.config, then "korvel"); on Windows
// the roaming application-data folder, then "tessim\Korvel\config". Reading never creates it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::settings {

struct ProjectId {
  std::string_view qualifier;
  std::string_view organization;
  std::string_view application;
};

inline constexpr ProjectId kKorvelProject{"dev", "tessim", "Korvel"};
// The older product; a node installed by it may still keep its config.toml there.
inline constexpr ProjectId kOlmetProject{"com", "olmet", "Olmet"};

inline constexpr std::string_view kProfilesFileName = "profiles.toml";
inline constexpr std::string_view kKnownNodesFileName = "known_nodes.toml";
inline constexpr std::string_view kLocalDaemonFileName = "local-daemon.toml";
inline constexpr std::string_view kNodeConfigFileName = "config.toml";

// --- Platform rules as plain functions ---------------------------------------------------------

// The XDG folder name of a project: the application name lower-cased, white space removed.
std::string xdg_project_folder_name(const ProjectId& project);

// $XDG_CONFIG_HOME when it is an absolute path (as this system's paths are: empty is none),
// else $HOME/.config, then the project's folder; none without either. An empty home counts as
// unset.
std::optional<std::filesystem::path> xdg_project_config_dir(
    const ProjectId& project, const std::optional<std::string>& xdg_config_home,
    const std::optional<std::string>& home);

// Windows: the roaming application-data folder, then the organisation, the application and
// "config", joined with backslashes. Both known folders must be obtainable; the local one is
// only checked for being there.
std::optional<std::string> windows_project_config_dir(const ProjectId& project,
                                                      std::optional<std::string_view> roaming,
                                                      std::optional<std::string_view> local);

// --- This platform ------------------------------------------------------------------------------

// The project's configuration folder on this machine, laid out as the system lays out a
// program's folders (platform::project_folder_layout), none when the platform cannot tell.
std::optional<std::filesystem::path> project_config_dir(const ProjectId& project);

// Korvel's configuration folder.
std::optional<std::filesystem::path> config_dir();

// The places of this machine's node's data folder, its standard one first, laid out as the
// system lays out a program's folders: on Linux "$XDG_DATA_HOME/korvel/data" alone; on Windows
// the roaming application-data folder, then "tessim\Korvel\data", and after it the place an
// earlier release kept it, "korvel\data" there. None when no data folder is known.
std::vector<std::filesystem::path> node_data_dir_places();
// Of `places`, the standard (first) one, unless it is not there and a later one holds the node's
// data: that one is read where it is, nothing of it moved, until the standard one exists. None
// when `places` is empty.
std::optional<std::filesystem::path> pick_node_data_dir(
    const std::vector<std::filesystem::path>& places);
// This machine's node's data folder (pick_node_data_dir of node_data_dir_places).
std::optional<std::filesystem::path> node_data_dir();

// `words` as the error of a configuration folder that is not known, with the refusal of the
// variable that names one of the folders it is made from when the system refused it in words
// of its own ("LOCALAPPDATA is not used: …"), or with why none is known when the home folder it
// is taken from is not there ("no configuration folder is known (XDG_CONFIG_HOME names none, and
// HOME names /x, which is not there)"); none named at all says nothing more.
Error no_config_folder(std::string words);

// Whether no configuration folder is known only because the home folder it is taken from is not
// there (an account whose home is a placeholder, as a container's often is): a command that only
// reads the folder's files runs as with none of them, and one that would write them says why not.
bool config_folder_home_not_there();

// "profiles.toml"; error "could not determine config directory".
Result<std::filesystem::path> profiles_path();

// "known_nodes.toml"; error "could not determine the Korvel config directory".
Result<std::filesystem::path> known_nodes_path();

// "local-daemon.toml", none without a configuration folder.
std::optional<std::filesystem::path> local_daemon_access_path();

// The "config.toml" of this machine's node, the one every reader of the node's settings takes:
// this account's (Korvel's folder), else the machine-wide one, else the older product's folder;
// this account's path when none is there. With none there and no configuration folder known, the
// error "could not determine Korvel config directory".
Result<std::filesystem::path> daemon_config_toml_path();

}  // namespace korvel::settings
