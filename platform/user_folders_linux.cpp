// Where the per-user folders are on Linux (the environment's XDG variables, the user database's
// home folder) and the access of what stands there: its mode.

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "platform/desktop_display.h"
#include "platform/detail/user_folder_check.h"
#include "platform/display_names.h"
#include "platform/environment_variables.h"
#include "platform/path_status.h"
#include "platform/user_folders.h"

namespace korvel::platform {
namespace {

constexpr const char* kRuntimeVariable = "XDG_RUNTIME_DIR";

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
    case UserFolder::local_data:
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

// The home folder as HOME names it, else as the user database does.
struct NamedHome {
  std::string path;
  bool from_variable = true;
};

std::optional<NamedHome> named_home() {
  if (auto home = environment_value("HOME"); home && !home->empty()) return NamedHome{*home};
  passwd entry{};
  std::vector<char> buffer;
  const passwd* found = account_entry(entry, buffer);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return NamedHome{found->pw_dir, false};
}

// A home folder that is not there holds no folder of the account's: one made beneath it would
// make the home folder itself, and every folder above it, wherever the name leads. Another
// failure to look is left to the check of the folder answered, which says it in its own words.
bool not_there(const std::filesystem::path& home) {
  const auto status = path_status(home, LinkAtEnd::followed);
  return !status && status.error() == files::SystemCondition::not_found;
}

// "no cache folder is known (XDG_CACHE_HOME names none, and HOME names /x, which is not there)".
Error home_not_there(UserFolder which, const Place& place, const NamedHome& home) {
  const std::string words(user_folder_words(which).substr(4));
  const std::string shown = one_line_text(home.path).text();
  std::string why;
  if (home.from_variable) {
    why = fmt::format("HOME names {}, which is not there", shown);
    if (place.variable != nullptr) why = fmt::format("{} names none, and {}", place.variable, why);
  } else {
    why = fmt::format("{}, and the user database's home folder {} is not there",
                      place.variable != nullptr
                          ? fmt::format("neither {} nor HOME names one", place.variable)
                          : std::string("HOME names none"),
                      shown);
  }
  return Error{UserFolderFailure::home_not_there, fmt::format("no {} is known ({})", words, why)};
}

}  // namespace

namespace detail {

Result<UserPlaceAccess, files::SystemError> user_place_access(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return files::last_system_error();
  return UserPlaceAccess{(info.st_mode & 077) != 0,
                         fmt::format("mode {:04o}", static_cast<unsigned>(info.st_mode & 07777))};
}

}  // namespace detail

ProjectFolderLayout project_folder_layout() {
  return ProjectFolderLayout::xdg;
}

std::optional<std::filesystem::path> staging_runtime_folder() {
  auto folder = runtime_folder_as_named();
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

std::optional<std::filesystem::path> account_runtime_folder() {
  std::filesystem::path folder = fmt::format("/run/user/{}", files::uid_of(files::this_account()));
#ifdef KORVEL_TEST_BUILD
  if (auto stand_in = environment_value("KORVEL_TEST_ACCOUNT_RUNTIME_FOLDER")) folder = *stand_in;
#endif
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::nullopt;
  return folder;
}

std::optional<std::string> desktop_session_key() {
  // What the display is, never how it is spelt.
  auto identity = named_display_identity(display_names_now());
  if (!identity) return std::nullopt;
  return display_key(*identity);
}

std::vector<std::string> passed_over_folder_variables() {
  std::vector<std::string> passed_over;
  for (UserFolder which : {UserFolder::config, UserFolder::data, UserFolder::state,
                           UserFolder::cache, UserFolder::bin, UserFolder::runtime}) {
    const Place place = place_of(which);
    const auto set = environment_value(place.variable);
    if (set && !set->starts_with("/")) passed_over.emplace_back(place.variable);
  }
  return passed_over;
}

std::optional<std::string> passed_over_folder_value(UserFolder which) {
  const Place place = place_of(which);
  if (place.variable == nullptr) return std::nullopt;
  auto set = environment_value(place.variable);
  if (!set || set->empty() || set->starts_with("/")) return std::nullopt;
  return set;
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
    if (auto home = named_home(); home && home->path.starts_with("/")) {
      if (not_there(home->path)) return home_not_there(which, place, *home);
      named = std::filesystem::path(home->path) / place.under_home;
      if (place.under_home[0] == '\0') named = std::filesystem::path(home->path);
    }
  }
  if (!named) return detail::no_user_folder_known(which);
  return std::move(*named);
}

RuntimeFolderNamed::RuntimeFolderNamed(const std::filesystem::path& folder) {
  if (const char* named = std::getenv(kRuntimeVariable)) was_ = named;
  ::setenv(kRuntimeVariable, folder.c_str(), 1);
}

RuntimeFolderNamed::~RuntimeFolderNamed() {
  if (was_) {
    ::setenv(kRuntimeVariable, was_->c_str(), 1);
  } else {
    ::unsetenv(kRuntimeVariable);
  }
}

bool same_user_folder_variables(
    const std::function<std::optional<std::string>(std::string_view)>& theirs) {
  for (const std::string_view name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    if (environment_value(name) != theirs(name)) return false;
  }
  return true;
}

}  // namespace korvel::platform
