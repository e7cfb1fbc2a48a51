#include "app/shell/shell_open.h"

#include <filesystem>

#include "app/api/app_events.h"
#include "app/log/app_log.h"
#include "app/paths/folders.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/text/utf8.h"
#include "platform/explorer_menu_setting.h"
#include "platform/local_boundary/own_program.h"
#include "platform/program_file_name.h"
#include "protocol/json/text_writer.h"

namespace korvel::app {
namespace {

constexpr std::string_view kMenuTitle = "Korvel";
struct MenuVerb {
  std::string_view key;
  std::string_view label;
  std::string_view action;
};
constexpr MenuVerb kVerbs[] = {{"01session", "Open terminal here", "session"},
                               {"02project", "Add as Korvel project", "project"}};

bool ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string ShellOpenRequest::to_json() const {
  std::string out = "{\"action\":";
  json::append_string(out, action);
  out += ",\"path\":";
  json::append_string(out, path);
  return out + "}";
}

void forward_shell_open_request(EventSink& pages, AppLog* log, const ShellOpenRequest& request) {
  auto handed = pages.deliver(app_events::shell_open, "*", request.to_json());
  if (!handed && log) {
    log->log(LogLevel::warn, "korvel_app_lib::shell_open",
             "could not forward the Explorer menu request",
             {{"error", handed.error().full_text()}});
  }
}

std::optional<ShellOpenRequest> parse_shell_open_request(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size() && args[i] != "--shell-open") ++i;
  if (i + 2 >= args.size()) return std::nullopt;
  const std::string& action = args[i + 1];
  if (action != "session" && action != "project") return std::nullopt;
  std::string path = args[i + 2];
  while (!path.empty() && path.back() == '"') path.pop_back();
  if (path.empty()) return std::nullopt;
  // The front end opens the folder by the text it is handed, and JSON text carries only UTF-8: a
  // name that is not would come back naming another folder.
  if (!is_valid_utf8(path)) return std::nullopt;
  if (path.size() == 2 && ascii_letter(path[0]) && path[1] == ':') path += '\\';
  const bool drive = path.size() >= 3 && ascii_letter(path[0]) && path[1] == ':' &&
                     (path[2] == '\\' || path[2] == '/');
  const bool network = path.size() >= 3 && path[0] == '\\' && path[1] == '\\';
  const bool native_absolute = files::path_of_utf8(path).is_absolute();
  if (!drive && !network && !native_absolute) return std::nullopt;
  return ShellOpenRequest{action, path};
}

platform::FolderMenu shell_open_menu(const std::filesystem::path& executable) {
  platform::FolderMenu menu{
      .name = "korvel", .title = std::string(kMenuTitle), .program = executable, .entries = {}};
  for (const MenuVerb& verb : kVerbs) {
    menu.entries.push_back({.key = std::string(verb.key),
                            .label = std::string(verb.label),
                            .arguments = {"--shell-open", std::string(verb.action)}});
  }
  return menu;
}

std::string explorer_menu_verb_key(std::string_view base) {
  return platform::folder_menu_verb_key(base, kMenuTitle);
}

std::vector<RegistryValue> explorer_menu_registry_values(const std::string& executable) {
  return platform::folder_menu_registry_values(shell_open_menu(executable));
}

std::optional<FileManagerMenu> FileManagerMenu::for_this_user() {
  // As named, with nothing looked at: this runs on the command's worker, and the folders may be on
  // a mount that stopped answering. The actions folder is opened through the file door in the
  // calls on named paths, which refuses another account's folder.
  auto place = platform::folder_menu_place();
  auto config = project_config_folder();
  if (!place || !config) return std::nullopt;
  auto exe = platform::local_boundary::running_program_path();
  return FileManagerMenu{
      *place, *config / "explorer-menu",
      exe ? *exe : std::filesystem::path(platform::program_file_name("korvel_app")),
      exe ? std::nullopt : std::optional(files::os_error_text(exe.error()))};
}

Status<> FileManagerMenu::install() const {
  if (executable_unknown) {
    return Error{"could not resolve the Korvel executable: " + *executable_unknown};
  }
  return platform::install_folder_menu(menu_place, shell_open_menu(executable));
}

Status<> FileManagerMenu::remove() const {
  return platform::remove_folder_menu(menu_place, shell_open_menu(executable));
}

bool FileManagerMenu::installed() const {
  return platform::folder_menu_installed(menu_place, shell_open_menu(executable));
}

Status<> FileManagerMenu::write_opt_out(bool disabled) const {
  return platform::write_explorer_menu_disabled(disabled, opt_out_file);
}

Status<> FileManagerMenu::change(bool enabled) const {
  if (auto changed = enabled ? install() : remove(); !changed) return changed;
  return write_opt_out(!enabled);
}

}  // namespace korvel::app
