#include "app/shell/shell_open.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/owner_only_file.h"
#include "core/text/utf8.h"
#include "platform/local_boundary/own_program.h"
#include "platform/program_file_name.h"
#include "platform/user_folders.h"
#include "protocol/json/text_writer.h"

namespace korvel::app {
namespace {

constexpr std::string_view kBases[] = {"Directory\\shell", "Directory\\Background\\shell",
                                       "Drive\\shell"};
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

// A text placed in a desktop entry's Exec line: quoted, with the characters that line gives a
// meaning escaped; refused when it holds control characters.
std::optional<std::string> exec_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string ShellOpenRequest::to_json() const {
  std::string out = "{\"action\":";
  json::append_string(out, action);
  out += ",\"path\":";
  json::append_string(out, path);
  return out + "}";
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
  const bool native_absolute = std::filesystem::path(path).is_absolute();
  if (!drive && !network && !native_absolute) return std::nullopt;
  return ShellOpenRequest{action, path};
}

std::string explorer_menu_verb_key(std::string_view base) {
  return fmt::format("Software\\Classes\\{}\\Korvel", base);
}

std::vector<RegistryValue> explorer_menu_registry_values(const std::string& executable) {
  const std::string icon = fmt::format("\"{}\",0", executable);
  std::vector<RegistryValue> out;
  for (std::string_view base : kBases) {
    const std::string verb = explorer_menu_verb_key(base);
    out.push_back({verb, "MUIVerb", "Korvel"});
    out.push_back({verb, "Icon", icon});
    out.push_back({verb, "SubCommands", ""});
    for (const MenuVerb& v : kVerbs) {
      const std::string key = fmt::format("{}\\shell\\{}", verb, v.key);
      out.push_back({key, "MUIVerb", std::string(v.label)});
      out.push_back({key, "Icon", icon});
      out.push_back({key + "\\command", "",
                     fmt::format("\"{}\" --shell-open {} \"%V\"", executable, v.action)});
    }
  }
  return out;
}

std::optional<FileManagerMenu> FileManagerMenu::for_this_user() {
  // As named, with nothing looked at: this runs on the command's worker, and the folders may be on
  // a mount that stopped answering. The actions folder is opened through the file door in the
  // calls on named paths, which refuses another account's folder.
  auto data = platform::user_folder_as_named(platform::UserFolder::data);
  auto config = platform::user_folder_as_named(platform::UserFolder::config);
  if (!data || !config) return std::nullopt;
  auto exe = platform::local_boundary::running_program_path();
  return FileManagerMenu{
      *data / "file-manager" / "actions", *config / "korvel" / "explorer-menu",
      exe ? *exe : std::filesystem::path(platform::program_file_name("korvel_app"))};
}

Status<> FileManagerMenu::install() const {
  auto exe = exec_quoted(executable.string());
  if (!exe)
    return Error{"could not resolve the Korvel executable: its path holds control characters"};
  // The entries name a program the file manager runs: written only into a folder nobody but this
  // account (or root) may change, each replaced whole and never through a link.
  auto folder = files::Folder::open(actions_folder, files::uses::kFileManagerActionsMade);
  if (!folder) {
    return Error{fmt::format("could not write the menu into {}: {}", actions_folder.string(),
                             folder.error().full_text())};
  }
  for (const MenuVerb& v : kVerbs) {
    const std::string text = fmt::format(
        "[Desktop Entry]\nType=Action\nName={}\nIcon=korvel\nProfiles=folder;\n\n"
        "[X-Action-Profile folder]\nMimeTypes=inode/directory;\nExec={} --shell-open {} %f\n",
        v.label, *exe, v.action);
    auto name = files::Name::of(fmt::format("korvel-{}.desktop", v.key));
    if (!name) return std::move(name).error();
    if (auto written = folder->replace(*name, text, files::uses::kFileManagerAction); !written) {
      return Error{fmt::format("could not write {}: {}", (actions_folder / name->text()).string(),
                               written.error().full_text())};
    }
  }
  return Unit{};
}

Status<> FileManagerMenu::remove() const {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(actions_folder, ec))) return Unit{};
  // The entries name a program the file manager runs: they are removed from the folder that was
  // checked, never through a link, and not from a folder another account could have written.
  auto folder = files::Folder::open(actions_folder, files::uses::kFileManagerActions);
  if (!folder) {
    return Error{fmt::format("could not remove the menu from {}: {}", actions_folder.string(),
                             folder.error().full_text())};
  }
  for (const MenuVerb& v : kVerbs) {
    auto name = files::Name::of(fmt::format("korvel-{}.desktop", v.key));
    if (!name) return std::move(name).error();
    if (auto removed = folder->remove(*name); !removed) {
      return Error{fmt::format("could not remove {}: {}", (actions_folder / name->text()).string(),
                               removed.error().full_text())};
    }
  }
  return Unit{};
}

bool FileManagerMenu::installed() const {
  // The entries themselves, in the folder as the door judges it: entries another account put in
  // a folder of its own, or links, are not this program's menu.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(actions_folder, ec))) return false;
  auto folder = files::Folder::open(actions_folder, files::uses::kFileManagerActions);
  if (!folder) return false;
  auto found = folder->status_of(*files::Name::of("korvel-01session.desktop"));
  return found && *found && (*found)->kind == files::FileKind::regular &&
         files::owner_passes((*found)->owner, files::OwnerRule::this_account);
}

Status<> FileManagerMenu::write_opt_out(bool disabled) const {
  auto name = files::Name::of(opt_out_file.filename().string());
  if (!name)
    return Error{
        fmt::format("could not write {}: {}", opt_out_file.string(), name.error().full_text())};
  auto folder = files::Folder::open(opt_out_file.parent_path(), files::uses::kSettingsFolderMade);
  if (!folder) {
    return Error{
        fmt::format("could not write {}: {}", opt_out_file.string(), folder.error().full_text())};
  }
  auto written = folder->replace(*name, disabled ? "Disabled=1\n" : "Disabled=0\n",
                                 files::uses::kFileManagerOptOut);
  if (!written) {
    return Error{
        fmt::format("could not write {}: {}", opt_out_file.string(), written.error().full_text())};
  }
  return Unit{};
}

Status<> FileManagerMenu::change(bool enabled) const {
  if (auto changed = enabled ? install() : remove(); !changed) return changed;
  return write_opt_out(!enabled);
}

}  // namespace korvel::app
