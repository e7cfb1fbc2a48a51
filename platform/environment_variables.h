#pragma once

// This process's environment, as the system holds it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::platform {

// The value of `name` (none when unset, empty when empty), which need not be UTF-8: Linux's bytes,
// Windows' UTF-16 as utf8_of_utf16 writes it. Not for HOME or XDG_*: those are the user folders'
// resolver's (platform/user_folders.h), which checks the folder they name.
std::optional<std::string> environment_value(std::string_view name);

// Every variable that has a name and a value ("NAME=value"), in the system's order; an entry
// with no '=' is left out.
std::vector<std::pair<std::string, std::string>> environment_variables();

// Sets `name` to `value` for this process and the programs it starts after, replacing a value it
// had; the error is the system's (a name it refuses, no memory). Not while another thread reads
// the environment: call it before the program starts any.
Result<Unit, files::SystemError> set_environment_variable(const std::string& name,
                                                          const std::string& value);

}  // namespace korvel::platform
