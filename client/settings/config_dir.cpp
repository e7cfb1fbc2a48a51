#include "client/settings/config_dir.h"

#include <vector>

#include "core/files/entry_status.h"
#include "core/files/file_uses.h"
#include "core/files/path_text.h"
#include "platform/machine_places.h"
#include "platform/user_folders.h"

namespace korvel::settings {

namespace {

bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string join_windows(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back('\\');
  out.append(name);
  return out;
}

}  // namespace

std::string xdg_project_folder_name(const ProjectId& project) {
  std::string name;
  for (char c : project.application) {
    if (!is_ascii_white_space(c)) name.push_back(ascii_lower(c));
  }
  return name;
}

std::optional<std::filesystem::path> xdg_project_config_dir(
    const ProjectId& project, const std::optional<std::string>& xdg_config_home,
    const std::optional<std::string>& home) {
  std::filesystem::path base;
  if (xdg_config_home && files::path_of_utf8(*xdg_config_home).is_absolute()) {
    base = files::path_of_utf8(*xdg_config_home);
  } else if (home && !home->empty()) {
    base = files::path_of_utf8(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / xdg_project_folder_name(project);
}

std::optional<std::string> windows_project_config_dir(const ProjectId& project,
                                                      std::optional<std::string_view> roaming,
                                                      std::optional<std::string_view> local) {
  if (!roaming || !local) return std::nullopt;
  return join_windows(
      join_windows(join_windows(*roaming, project.organization), project.application), "config");
}

std::optional<std::filesystem::path> project_config_dir(const ProjectId& project) {
  // As named: the files in it are opened through the file door, which refuses another account's
  // folder in its own words.
  auto config = platform::user_folder_as_named(platform::UserFolder::config);
  if (!config) return std::nullopt;
  switch (platform::project_folder_layout()) {
    case platform::ProjectFolderLayout::xdg:
      return xdg_project_config_dir(project, files::path_utf8(*config), std::nullopt);
    case platform::ProjectFolderLayout::known_folders: {
      // The roaming application-data folder; the local one must be obtainable too.
      const auto local = platform::user_folder_as_named(platform::UserFolder::cache);
      if (!local) return std::nullopt;
      const auto folder =
          windows_project_config_dir(project, files::path_utf8(*config), files::path_utf8(*local));
      if (!folder) return std::nullopt;
      return files::path_of_utf8(*folder);
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> config_dir() {
  return project_config_dir(kKorvelProject);
}

std::vector<std::filesystem::path> node_data_dir_places() {
  // As named: what is read there is opened through the file door.
  auto data = platform::user_folder_as_named(platform::UserFolder::data);
  if (!data) return {};
  const std::filesystem::path earlier = *data / xdg_project_folder_name(kKorvelProject) / "data";
  switch (platform::project_folder_layout()) {
    case platform::ProjectFolderLayout::xdg:
      return {earlier};
    case platform::ProjectFolderLayout::known_folders:
      return {*data / files::path_of_utf8(kKorvelProject.organization) /
                  files::path_of_utf8(kKorvelProject.application) / "data",
              earlier};
  }
  return {};
}

std::optional<std::filesystem::path> pick_node_data_dir(
    const std::vector<std::filesystem::path>& places) {
  if (places.empty()) return std::nullopt;
  for (const std::filesystem::path& place : places) {
    if (files::entry_is_there(place, files::uses::kNodeStateFolder)) return place;
  }
  return places.front();
}

std::optional<std::filesystem::path> node_data_dir() {
  return pick_node_data_dir(node_data_dir_places());
}

namespace {

// The folders the configuration folder is made from: the roaming application-data one, and on
// Windows the local one too, which must be obtainable.
std::vector<platform::UserFolder> config_folder_sources() {
  std::vector<platform::UserFolder> folders{platform::UserFolder::config};
  if (platform::project_folder_layout() == platform::ProjectFolderLayout::known_folders) {
    folders.push_back(platform::UserFolder::cache);
  }
  return folders;
}

}  // namespace

bool config_folder_home_not_there() {
  for (const platform::UserFolder folder : config_folder_sources()) {
    auto named = platform::user_folder_as_named(folder);
    if (!named && named.error().is(platform::UserFolderFailure::home_not_there)) return true;
  }
  return false;
}

Error no_config_folder(std::string words) {
  for (const platform::UserFolder folder : config_folder_sources()) {
    auto named = platform::user_folder_as_named(folder);
    if (!named && (!named.error().causes.empty() ||
                   named.error().is(platform::UserFolderFailure::home_not_there))) {
      return with_context(std::move(words), named.error());
    }
  }
  return make_error(std::move(words));
}

Result<std::filesystem::path> profiles_path() {
  const auto folder = config_dir();
  if (!folder) return no_config_folder("could not determine config directory");
  return *folder / kProfilesFileName;
}

Result<std::filesystem::path> known_nodes_path() {
  const auto folder = config_dir();
  if (!folder) return no_config_folder("could not determine the Korvel config directory");
  return *folder / kKnownNodesFileName;
}

std::optional<std::filesystem::path> local_daemon_access_path() {
  const auto folder = config_dir();
  if (!folder) return std::nullopt;
  return *folder / kLocalDaemonFileName;
}

Result<std::filesystem::path> daemon_config_toml_path() {
  std::vector<std::filesystem::path> candidates;
  const auto current = config_dir();
  if (current) candidates.push_back(*current / kNodeConfigFileName);
  candidates.push_back(platform::machine_node_settings_file());
  if (const auto older = project_config_dir(kOlmetProject)) {
    candidates.push_back(*older / kNodeConfigFileName);
  }
  for (const auto& candidate : candidates) {
    if (files::entry_is_there(candidate, files::uses::kNodeStateFolder)) return candidate;
  }
  if (!current) return no_config_folder("could not determine Korvel config directory");
  return *current / kNodeConfigFileName;
}

}  // namespace korvel::settings
