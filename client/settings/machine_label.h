#pragma once

// The label of the machine and working folder a command runs in, sent along by commands that
// report where they ran.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvel::settings {

// Looks an environment variable up; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// HOSTNAME, else COMPUTERNAME; each only when set, UTF-8 and not empty.
std::optional<std::string> machine_name(const EnvironmentLookup& environment);
std::optional<std::string> machine_name();

// "{machine} - {last component of the folder}", or the machine part alone when the folder is
// unknown or has no last component (a root). The machine part is "agent" without a name.
std::string machine_and_directory_label(const std::optional<std::string>& machine,
                                        const std::optional<std::filesystem::path>& folder);
std::string machine_and_directory_label();

}  // namespace korvel::settings
