// Where the per-user folders are on Linux (the environment's XDG variables, the user database's
// home folder) and the check of what stands there: its owner and mode.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/result/result_try.h"
#include "platform/detail/user_folder_check.h"
#include "platform/environment_variables.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

struct Place {
  const char* variable;    // the XDG variable that names it, none for the home folder
  const char* under_home;  // where it is in the home folder when that names none; none: nowhere
};

Place place_of(UserFolder which) {
  switch (which) {
    case UserFolder::home:
      return {nullptr, ""};
    case UserFolder::config:
      return {"XDG_CONFIG_HOME", ".config"};
    case UserFolder::data:
      return {"XDG_DATA_HOME", ".local/share"};
    case UserFolder::state:
      return {"XDG_STATE_HOME", ".local/state"};
    case UserFolder::cache:
      return {"XDG_CACHE_HOME", ".cache"};
    case UserFolder::bin:
      return {"XDG_BIN_HOME", ".local/bin"};
    case UserFolder::runtime:
      return {"XDG_RUNTIME_DIR", nullptr};
  }
  return {nullptr, ""};
}

// The account's entry in the user database, read into `buffer`.
const passwd* account_entry(passwd& entry, std::vector<char>& buffer) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer.assign(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd* found = nullptr;
  if (::getpwuid_r(files::uid_of(files::this_account()), &entry, buffer.data(), buffer.size(),
                   &found) != 0) {
    return nullptr;
  }
  return found;
}

std::optional<std::string> named_home() {
  if (auto home = environment_value("HOME"); home && !home->empty()) return home;
  passwd entry{};
  std::vector<char> buffer;
  const passwd* found = account_entry(entry, buffer);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// Whether `group` is the account's own: its primary group, named as the account is, with no
// member listed (the per-user group many distributions give each account). A folder only that
// group may also write is the account's alone.
bool accounts_own_group(gid_t group) {
  passwd entry{};
  std::vector<char> buffer;
  const passwd* account = account_entry(entry, buffer);
  if (account == nullptr || account->pw_gid != group || account->pw_name == nullptr) return false;
  struct group found_group {};
  std::vector<char> group_buffer(16384);
  struct group* found = nullptr;
  if (::getgrgid_r(group, &found_group, group_buffer.data(), group_buffer.size(), &found) != 0 ||
      found == nullptr || found->gr_name == nullptr) {
    return false;
  }
  if (std::string_view(found->gr_name) != std::string_view(account->pw_name)) return false;
  return found->gr_mem == nullptr || found->gr_mem[0] == nullptr;
}

std::string mode_text(mode_t mode) {
  return fmt::format("{:04o}", static_cast<unsigned>(mode & 07777));
}

}  // namespace

namespace detail {

Status<> check_user_place(const std::filesystem::path& path, std::string_view words,
                          UserPlaceKind kind) {
  const bool runtime = kind == UserPlaceKind::runtime_folder;
  const bool folder = kind != UserPlaceKind::file;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Unit{};
    return user_place_refused(path, words, files::os_error_text(errno));
  }
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return user_place_refused(path, words,
                              fmt::format("it is not a {}", folder ? "folder" : "regular file"));
  }
  const files::AccountId owner = files::account_of_uid(info.st_uid);
  const auto rule =
      runtime ? files::OwnerRule::this_account : files::OwnerRule::this_account_or_root;
  if (!files::owner_passes(owner, rule)) {
    return user_place_refused(path, words,
                              fmt::format("it belongs to another account (uid {})", uid_of(owner)));
  }
  const bool others_write = (info.st_mode & S_IWOTH) != 0;
  const bool group_writes = (info.st_mode & S_IWGRP) != 0 && !accounts_own_group(info.st_gid);
  if (others_write || group_writes || (runtime && (info.st_mode & 077) != 0)) {
    return user_place_refused(path, words,
                              fmt::format("another account may {} it (mode {})",
                                          runtime ? "enter" : "write", mode_text(info.st_mode)));
  }
  return Unit{};
}

}  // namespace detail

ProjectFolderLayout project_folder_layout() {
  return ProjectFolderLayout::xdg;
}

std::optional<std::string> desktop_session_key() {
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    auto named = environment_value(variable);
    if (named && !named->empty()) return desktop_session_key_from(*named);
  }
  return std::nullopt;
}

std::string user_folder_named_by(UserFolder which) {
  const Place place = place_of(which);
  if (place.variable == nullptr) return "HOME";
  if (place.under_home == nullptr) return place.variable;
  return fmt::format("neither {} nor HOME", place.variable);
}

Result<std::filesystem::path> user_folder_as_named(UserFolder which) {
  const Place place = place_of(which);
  std::optional<std::filesystem::path> named;
  if (place.variable != nullptr) {
    if (auto set = environment_value(place.variable); set && set->starts_with("/")) named = *set;
  }
  if (!named && place.under_home != nullptr) {
    if (auto home = named_home(); home && home->starts_with("/")) {
      named = std::filesystem::path(*home) / place.under_home;
      if (place.under_home[0] == '\0') named = std::filesystem::path(*home);
    }
  }
  if (!named) return detail::no_user_folder_known(which);
  return std::move(*named);
}

}  // namespace korvel::platform
