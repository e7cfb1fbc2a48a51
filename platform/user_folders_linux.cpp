// The per-user folders from the environment and the user database, each checked before it is
// answered.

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
#include "platform/environment_variables.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

struct Place {
  const char* variable;  // the XDG variable that names it, none for the home folder
  const char* under_home;
  std::string_view words;
};

Place place_of(UserFolder which) {
  switch (which) {
    case UserFolder::home:
      return {nullptr, "", "the home folder"};
    case UserFolder::config:
      return {"XDG_CONFIG_HOME", ".config", "the configuration folder"};
    case UserFolder::data:
      return {"XDG_DATA_HOME", ".local/share", "the data folder"};
    case UserFolder::state:
      return {"XDG_STATE_HOME", ".local/state", "the state folder"};
    case UserFolder::cache:
      return {"XDG_CACHE_HOME", ".cache", "the cache folder"};
    case UserFolder::bin:
      return {"XDG_BIN_HOME", ".local/bin", "the folder of the user's programs"};
    case UserFolder::runtime:
      return {"XDG_RUNTIME_DIR", nullptr, "the runtime folder"};
  }
  return {nullptr, "", "the home folder"};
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

Status<> check_found(const std::filesystem::path& path, std::string_view words, bool runtime,
                     bool folder) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Unit{};
    return Error{
        fmt::format("{} {} was not used: {}", words, path.string(), files::os_error_text(errno))};
  }
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return Error{fmt::format("{} {} was not used: it is not a {}", words, path.string(),
                             folder ? "folder" : "regular file")};
  }
  const files::AccountId owner = files::account_of_uid(info.st_uid);
  const auto rule =
      runtime ? files::OwnerRule::this_account : files::OwnerRule::this_account_or_root;
  if (!files::owner_passes(owner, rule)) {
    return Error{fmt::format("{} {} was not used: it belongs to another account (uid {})", words,
                             path.string(), uid_of(owner))};
  }
  const bool others_write = (info.st_mode & S_IWOTH) != 0;
  const bool group_writes = (info.st_mode & S_IWGRP) != 0 && !accounts_own_group(info.st_gid);
  if (others_write || group_writes || (runtime && (info.st_mode & 077) != 0)) {
    return Error{fmt::format("{} {} was not used: another account may {} it (mode {})", words,
                             path.string(), runtime ? "enter" : "write", mode_text(info.st_mode))};
  }
  return Unit{};
}

}  // namespace

ProjectFolderLayout project_folder_layout() {
  return ProjectFolderLayout::xdg;
}

Result<std::filesystem::path> runtime_folder() {
  return user_folder(UserFolder::runtime);
}

Result<std::filesystem::path> runtime_folder_as_named() {
  return user_folder_as_named(UserFolder::runtime);
}

std::optional<std::string> desktop_session_key() {
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    auto named = environment_value(variable);
    if (named && !named->empty()) return desktop_session_key_from(*named);
  }
  return std::nullopt;
}

std::string_view user_folder_words(UserFolder which) {
  return place_of(which).words;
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
  if (!named) {
    if (place.variable == nullptr) return Error{"no home folder is known (HOME names none)"};
    if (place.under_home == nullptr) {
      return Error{
          fmt::format("no {} is known ({} names none)", place.words.substr(4), place.variable)};
    }
    return Error{fmt::format("no {} is known (neither {} nor HOME names one)",
                             place.words.substr(4), place.variable)};
  }
  return std::move(*named);
}

Result<std::filesystem::path> user_folder(UserFolder which) {
  KORVEL_ASSIGN_OR_RETURN(auto named, user_folder_as_named(which));
  KORVEL_TRY(check_found(named, place_of(which).words, which == UserFolder::runtime, true));
  return named;
}

Status<> check_user_folder(const std::filesystem::path& path, std::string_view words) {
  return check_found(path, words, false, true);
}

Status<> check_user_file(const std::filesystem::path& path, std::string_view words) {
  return check_found(path, words, false, false);
}

std::optional<std::string> home_folder() {
  auto home = user_folder(UserFolder::home);
  if (!home) return std::nullopt;
  return home->string();
}

}  // namespace korvel::platform
