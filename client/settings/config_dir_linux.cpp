// Where Linux keeps per-user configuration: the XDG base directories, with the account's home
// folder from the password database when $HOME is not set.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "client/settings/config_dir.h"

namespace korvel::settings {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_folder() {
  if (auto home = environment("HOME"); home && !home->empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> project_config_dir(const ProjectId& project) {
  return xdg_project_config_dir(project, environment("XDG_CONFIG_HOME"), home_folder());
}

}  // namespace korvel::settings
