#pragma once

// Shell-open requests: a folder to open a terminal in ("session") or to add as a project
// ("project"), carried on the program's command line by the file manager's context menu.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/event_sink.h"
#include "core/result/result.h"
#include "platform/desktop_registration.h"

namespace korvel::app {

class AppLog;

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

// A later start's request, handed on to every window's page as app_events::shell_open. One the
// shell cannot hand on is logged as the warning "could not forward the Explorer menu request",
// with why; it is not kept for the front end to take.
void forward_shell_open_request(EventSink& pages, AppLog* log, const ShellOpenRequest& request);

// The request of the program's own command line until the front end takes it.
struct ShellOpenState {
  std::mutex mutex;
  std::optional<ShellOpenRequest> pending;
};

// The file manager's menu for folders that carries these requests: "Open terminal here" and "Add
// as Korvel project", each starting `executable` with "--shell-open", its action and the folder.
platform::FolderMenu shell_open_menu(const std::filesystem::path& executable);

// The menu as the Windows file manager's entries (platform/desktop_registration.h).
using RegistryValue = platform::RegistryValue;
std::vector<RegistryValue> explorer_menu_registry_values(const std::string& executable);
// The verb key of one menu base, e.g. Software\Classes\Directory\shell\Korvel.
std::string explorer_menu_verb_key(std::string_view base);

// This user's menu, kept where the desktop keeps a file manager's menu (on Linux its action files
// in $XDG_DATA_HOME/file-manager/actions); the choice to switch it off is kept where the
// application's installer reads it (platform/explorer_menu_setting.h: on Linux the file
// `opt_out_file` in the program's settings). The data folder may lie on a network mount: each of
// these is called in a call on a named path.
struct FileManagerMenu {
  platform::RegistrationPlace menu_place;
  std::filesystem::path opt_out_file;
  std::filesystem::path executable;
  // Why the running program's path is not known, when it is not: the menu is then not written,
  // its keys still found and removed by their names.
  std::optional<std::string> executable_unknown;

  static std::optional<FileManagerMenu> for_this_user();
  Status<> install() const;
  Status<> remove() const;
  bool installed() const;
  Status<> write_opt_out(bool disabled) const;
  // Installs or removes the menu, then remembers the choice.
  Status<> change(bool enabled) const;
};

}  // namespace korvel::app
