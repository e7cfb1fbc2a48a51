#pragma once

// The per-user folders of this account, as the platform names them.

#include <optional>
#include <string>

namespace korvel::platform {

// The account's home folder: $HOME when set and not empty, else the user database's entry.
std::optional<std::string> home_folder();

// The value of an environment variable, none when unset.
std::optional<std::string> environment_value(const char* name);

}  // namespace korvel::platform
