#pragma once

// Shell-open requests: a folder to open a terminal in ("session") or to add as a project
// ("project"), carried on the program's command line by the file manager's context menu.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

struct ShellOpenRequest {
  std::string action;
  std::string path;
  // {"action":...,"path":...}
  std::string to_json() const;
};

// The first "--shell-open", then "session" or "project", then the folder (trailing double quotes
// removed, a bare drive given its backslash). Absolute folders only: a drive path, a network path
// or, on this system, a path beginning with "/".
std::optional<ShellOpenRequest> parse_shell_open_request(const std::vector<std::string>& args);

// The request of the program's own command line until the front end takes it.
struct ShellOpenState {
  std::mutex mutex;
  std::optional<ShellOpenRequest> pending;
};

// The context-menu entries of the Windows file manager, as registry text: each entry is the key
// under HKEY_CURRENT_USER, the value name (empty for the default value) and the data.
struct RegistryValue {
  std::string key;
  std::string name;
  std::string data;
};
std::vector<RegistryValue> explorer_menu_registry_values(const std::string& executable);
// The verb key of one menu base, e.g. Software\Classes\Directory\shell\Korvel.
std::string explorer_menu_verb_key(std::string_view base);

// On this system the menu is a pair of file-manager action files in
// $XDG_DATA_HOME/file-manager/actions; the choice to switch it off is remembered beside them.
// The data folder may lie on a network mount: each of these is called in a call on a named path.
struct FileManagerMenu {
  std::filesystem::path actions_folder;
  std::filesystem::path opt_out_file;
  std::filesystem::path executable;

  static std::optional<FileManagerMenu> for_this_user();
  Status<> install() const;
  Status<> remove() const;
  bool installed() const;
  Status<> write_opt_out(bool disabled) const;
  // Installs or removes the menu, then remembers the choice.
  Status<> change(bool enabled) const;
};

}  // namespace korvel::app
