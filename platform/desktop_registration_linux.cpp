#include "platform/desktop_registration.h"

#include <fmt/format.h>

#include <system_error>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/named_output.h"
#include "core/files/owner_only_file.h"
#include "core/files/text_file.h"
#include "core/files/whole_read.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// A desktop entry's Exec argument, quoted so that spaces and the characters the format reserves
// stay part of the path.
std::string entry_exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char ch : path) {
    // Quoting escapes these with a backslash, and the file's own escaping doubles each one.
    if (ch == '\\') {
      out += "\\\\\\\\";
      continue;
    }
    if (ch == '"' || ch == '`' || ch == '$') out += "\\\\";
    if (ch == '%') {
      out += "%%";
      continue;
    }
    out += ch;
  }
  return out + "\"";
}

// A text placed in an action file's Exec line: quoted, with the characters that line gives a
// meaning escaped; refused when it holds control characters.
std::optional<std::string> action_exec_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// A file of the user's settings replaced whole, where a dotfiles manager's link in its place
// leads; refused in a folder another account owns or may write, nothing written.
Status<> replace_kept(const fs::path& file, std::string_view text, const files::FileUse& use) {
  auto written = files::replace_kept_file(file, text, files::uses::kUsersSettingsFolder, use);
  if (!written) return with_context("writing " + file.string(), written.error().error);
  return Unit{};
}

// Writes the file only when it does not hold `text` already: a start that changes nothing
// writes (and syncs) nothing.
Status<> replace(const fs::path& file, std::string_view text, const files::FileUse& use) {
  if (auto held = files::read_whole_file(file, files::uses::kLinkHandlerEntryRead);
      held && *held && **held == text) {
    return Unit{};
  }
  return replace_kept(file, text, use);
}

Status<> register_link_scheme_in(const LinkSchemeHandler& handler, const fs::path& data_home,
                                 const fs::path& config_home) {
  const std::string entry = handler.application_id + "-links.desktop";
  const std::string desktop =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      handler.title +
      "\n"
      "Exec=" +
      entry_exec_quoted(handler.program.string()) +
      " %u\n"
      "NoDisplay=true\n"
      "Terminal=false\n"
      "MimeType=x-scheme-handler/" +
      handler.scheme + ";\n";
  if (auto written =
          replace(data_home / "applications" / entry, desktop, files::uses::kLinkHandlerEntry);
      !written) {
    return written;
  }
  const fs::path list = config_home / "mimeapps.list";
  auto old = files::read_whole_file(list, files::uses::kDefaultApplicationsRead);
  if (!old) return Error{"reading " + list.string() + ": " + old.error().full_text()};
  const std::string text = with_default_scheme_handler(old->value_or(""), handler.scheme, entry);
  if (*old && **old == text) return Unit{};
  // The file is the user's: replaced where a link in its place leads, keeping its mode.
  return replace_kept(list, text, files::uses::kDefaultApplications);
}

Result<files::Name> action_file_name(const FolderMenu& menu, const FolderMenuEntry& entry) {
  return files::Name::of(fmt::format("{}-{}.desktop", menu.name, entry.key));
}

// A Linux place is the folder its text names, byte for byte.
fs::path folder_of(const RegistrationPlace& place) {
  return fs::path(place.text());
}

}  // namespace

Status<> register_link_scheme(const LinkSchemeHandler& handler) {
  auto data = user_folder(UserFolder::data);
  auto config = user_folder(UserFolder::config);
  if (!data || !config) return Unit{};
  return register_link_scheme_in(handler, *data, *config);
}

std::optional<RegistrationPlace> folder_menu_place() {
  auto data = user_folder_as_named(UserFolder::data);
  if (!data) return std::nullopt;
  return RegistrationPlace((*data / "file-manager" / "actions").string());
}

Status<> install_folder_menu(const RegistrationPlace& named, const FolderMenu& menu) {
  const fs::path place = folder_of(named);
  auto program = action_exec_quoted(menu.program.string());
  if (!program) {
    return Error{fmt::format(
        "could not resolve the {} executable: its path holds control characters", menu.title)};
  }
  // The entries name a program the file manager runs: written only into a folder nobody but this
  // account (or root) may change, each replaced whole and never through a link.
  auto folder = files::Folder::open(place, files::uses::kFileManagerActionsMade);
  if (!folder) {
    return Error{fmt::format("could not write the menu into {}: {}", place.string(),
                             folder.error().full_text())};
  }
  for (const FolderMenuEntry& entry : menu.entries) {
    std::string command = *program;
    for (const std::string& word : entry.arguments) command += " " + word;
    const std::string text = fmt::format(
        "[Desktop Entry]\nType=Action\nName={}\nIcon={}\nProfiles=folder;\n\n"
        "[X-Action-Profile folder]\nMimeTypes=inode/directory;\nExec={} %f\n",
        entry.label, menu.name, command);
    auto name = action_file_name(menu, entry);
    if (!name) return std::move(name).error();
    if (auto written = folder->replace(*name, text, files::uses::kFileManagerAction); !written) {
      return Error{fmt::format("could not write {}: {}", (place / name->text()).string(),
                               written.error().full_text())};
    }
  }
  return Unit{};
}

Status<> remove_folder_menu(const RegistrationPlace& named, const FolderMenu& menu) {
  const fs::path place = folder_of(named);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(place, ec))) return Unit{};
  // The entries name a program the file manager runs: they are removed from the folder that was
  // checked, never through a link, and not from a folder another account could have written.
  auto folder = files::Folder::open(place, files::uses::kFileManagerActions);
  if (!folder) {
    return Error{fmt::format("could not remove the menu from {}: {}", place.string(),
                             folder.error().full_text())};
  }
  for (const FolderMenuEntry& entry : menu.entries) {
    auto name = action_file_name(menu, entry);
    if (!name) return std::move(name).error();
    if (auto removed = folder->remove(*name); !removed) {
      return Error{fmt::format("could not remove {}: {}", (place / name->text()).string(),
                               removed.error().full_text())};
    }
  }
  return Unit{};
}

bool folder_menu_installed(const RegistrationPlace& named, const FolderMenu& menu) {
  const fs::path place = folder_of(named);
  if (menu.entries.empty()) return false;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(place, ec))) return false;
  auto folder = files::Folder::open(place, files::uses::kFileManagerActions);
  if (!folder) return false;
  auto name = action_file_name(menu, menu.entries.front());
  if (!name) return false;
  auto found = folder->status_of(*name);
  return found && *found && (*found)->kind == files::FileKind::regular &&
         files::owner_passes((*found)->owner, files::OwnerRule::this_account);
}

}  // namespace korvel::platform
