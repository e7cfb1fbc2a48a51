#pragma once

// The per-user folders of this account, as the platform names them.

#include <filesystem>
#include <optional>
#include <string>

namespace korvel::platform {

// The account's home folder: $HOME when set and not empty, else the user database's entry.
std::optional<std::string> home_folder();

// The value of an environment variable, none when unset.
std::optional<std::string> environment_value(const char* name);

// Whether anything (following symbolic links) is at the path; failures count as nothing.
bool path_exists(const std::filesystem::path& path);

}  // namespace korvel::platform
