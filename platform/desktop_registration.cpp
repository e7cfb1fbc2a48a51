// The registrations' pure forms: the Windows tables and the default handler's line of
// mimeapps.list.

#include "platform/desktop_registration.h"

#include <fmt/format.h>

#include <sstream>
#include "core/files/path_text.h"

namespace korvel::platform {
namespace {

// The file manager's menus a folder menu is added to: a folder's, a folder's background's and a
// drive's.
constexpr std::string_view kFolderMenuBases[] = {"Directory\\shell", "Directory\\Background\\shell",
                                                 "Drive\\shell"};
// The base whose menu tells whether the menu is written.
constexpr std::string_view kFolderMenuStatusBase = kFolderMenuBases[1];

std::string quoted(const std::filesystem::path& program) {
  return fmt::format("\"{}\"", files::path_utf8(program));
}

}  // namespace

std::string with_default_scheme_handler(std::string_view mimeapps, std::string_view scheme,
                                        std::string_view entry) {
  const std::string key = "x-scheme-handler/" + std::string(scheme) + "=";
  // The file's own line ends: a file of CR LF lines keeps them, in the lines added too.
  const std::string eol = mimeapps.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string line = key + std::string(entry) + eol;
  std::istringstream in{std::string(mimeapps)};
  std::string out, current;
  bool in_defaults = false, written = false;
  while (std::getline(in, current)) {
    const std::string_view bare = std::string_view(current).substr(
        0, current.ends_with('\r') ? current.size() - 1 : current.size());
    if (bare.starts_with("[")) {
      if (in_defaults && !written) {
        out += line;
        written = true;
      }
      in_defaults = bare == "[Default Applications]";
    } else if (in_defaults && bare.starts_with(key)) {
      if (!written) out += line;
      written = true;
      continue;
    }
    out += current + "\n";
  }
  if (in_defaults && !written) {
    out += line;
    written = true;
  }
  if (!written) {
    if (!out.empty() && !out.ends_with(eol + eol)) out += eol;
    out += "[Default Applications]" + eol + line;
  }
  return out;
}

std::vector<RegistryValue> link_scheme_registry_values(const LinkSchemeHandler& handler) {
  const std::string key = "Software\\Classes\\" + handler.scheme;
  const std::string program = quoted(handler.program);
  return {{key, "", "URL:" + handler.title},
          {key, "URL Protocol", ""},
          {key + "\\DefaultIcon", "", program + ",0"},
          {key + "\\shell\\open\\command", "", program + " \"%1\""}};
}

std::string folder_menu_verb_key(std::string_view base, std::string_view title) {
  return fmt::format("Software\\Classes\\{}\\{}", base, title);
}

std::optional<std::string> folder_menu_status_key(const FolderMenu& menu) {
  if (menu.entries.empty()) return std::nullopt;
  return fmt::format("{}\\shell\\{}", folder_menu_verb_key(kFolderMenuStatusBase, menu.title),
                     menu.entries.front().key);
}

std::vector<RegistryValue> folder_menu_registry_values(const FolderMenu& menu) {
  const std::string program = quoted(menu.program);
  const std::string icon = program + ",0";
  std::vector<RegistryValue> out;
  for (std::string_view base : kFolderMenuBases) {
    const std::string verb = folder_menu_verb_key(base, menu.title);
    out.push_back({verb, "MUIVerb", menu.title});
    out.push_back({verb, "Icon", icon});
    out.push_back({verb, "SubCommands", ""});
    for (const FolderMenuEntry& entry : menu.entries) {
      const std::string key = fmt::format("{}\\shell\\{}", verb, entry.key);
      std::string command = program;
      for (const std::string& word : entry.arguments) command += " " + word;
      out.push_back({key, "MUIVerb", entry.label});
      out.push_back({key, "Icon", icon});
      out.push_back({key + "\\command", "", command + " \"%V\""});
    }
  }
  return out;
}

}  // namespace korvel::platform
