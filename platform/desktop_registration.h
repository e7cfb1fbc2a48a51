#pragma once

// A program's registrations with the user's desktop, each this user's alone (no administrator
// rights asked): the handler of a link scheme (the program started with a link of it the user
// opens) and the file manager's menu for folders (the program started with the folder). On Linux
// they are files of the desktop's shared forms: a desktop entry in the user's data folder's
// "applications", made the scheme's default handler in the user's "mimeapps.list", and action
// files in its "file-manager/actions". On Windows they are values under HKEY_CURRENT_USER; the
// tables below are what a Windows body writes, every value a string.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "platform/registration_place.h"

namespace korvel::platform {

struct LinkSchemeHandler {
  std::string scheme;             // links "<scheme>:..."
  std::string application_id;     // names what is written for it ("dev.tessim.korvel")
  std::string title;              // what the desktop shows of the handler
  std::filesystem::path program;  // started with the link as its last argument
};

// Makes the handler's program the handler of the scheme's links for this user, writing only what
// does not hold it already (a start that changes nothing writes nothing), and keeping every other
// handler the user chose. A folder another account owns or may write is refused in words, nothing
// written into it; where the user's folders are unknown, nothing is done.
Status<> register_link_scheme(const LinkSchemeHandler& handler);

// One entry of the folder menu: its program is started with `arguments`, then the folder.
struct FolderMenuEntry {
  std::string key;                     // the entry's among the menu's, in their order ("01session")
  std::string label;                   // what the menu shows
  std::vector<std::string> arguments;  // words of letters, digits and '-'
};

struct FolderMenu {
  std::string name;   // names what is written for it and its icon ("korvel")
  std::string title;  // the menu's, above its entries ("Korvel")
  std::filesystem::path program;
  std::vector<FolderMenuEntry> entries;
};

// Where this user's folder menu is kept, as it is named, nothing looked at (the user's data folder
// may lie on a mount that stopped answering; the calls below are made on a named path): on Linux
// the file manager's actions folder; on Windows the user's classes key of the registry, the one
// place a Windows body writes the menu to (it takes the place it is given for its words alone).
// None when the user's folders are unknown.
std::optional<RegistrationPlace> folder_menu_place();

// Writes each entry of the menu at `place`, replaced whole, only into a folder nobody but this
// account (or root) may change, never through a link (on Linux; on Windows into this user's own
// part of the registry).
Status<> install_folder_menu(const RegistrationPlace& place, const FolderMenu& menu);
// Removes the menu's entries from `place`, checked as its install checks it; nothing to remove
// where there is no such place.
Status<> remove_folder_menu(const RegistrationPlace& place, const FolderMenu& menu);
// Whether the menu's first entry is at `place` as this account's own (one another account put
// there, or a link, is not this menu; on Windows, whether the key of its first entry under the
// folder background's menu, folder_menu_status_key, opens for reading, whatever the rest holds:
// the installer and an install cut short write the bases in their order).
bool folder_menu_installed(const RegistrationPlace& place, const FolderMenu& menu);

// "mimeapps.list" text with the scheme's default handler set to `entry`, every other line kept
// (the Linux body's, pure).
std::string with_default_scheme_handler(std::string_view mimeapps, std::string_view scheme,
                                        std::string_view entry);

// A value to be written under HKEY_CURRENT_USER: its key, its name (empty for the key's default
// value) and its data.
struct RegistryValue {
  std::string key;
  std::string name;
  std::string data;

  bool operator==(const RegistryValue&) const = default;
};

// The scheme's handler: Software\Classes\<scheme> is a URL protocol, opened by
// shell\open\command with the link as the program's last argument.
std::vector<RegistryValue> link_scheme_registry_values(const LinkSchemeHandler& handler);

// The menu as the Windows file manager's verbs: under each of a folder's, a folder's
// background's and a drive's menus, a submenu of the entries, each with its command.
std::vector<RegistryValue> folder_menu_registry_values(const FolderMenu& menu);

// The verb key of the menu under one base, e.g. Software\Classes\Directory\shell\Korvel.
std::string folder_menu_verb_key(std::string_view base, std::string_view title);

// The key whose presence says the menu is written: its first entry's under the folder
// background's menu, Software\Classes\Directory\Background\shell\Korvel\shell\01session; none
// for a menu of no entries.
std::optional<std::string> folder_menu_status_key(const FolderMenu& menu);

}  // namespace korvel::platform
