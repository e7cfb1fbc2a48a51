#pragma once

// Texts of the Windows system tools the installer, updater and folder commands run there, built
// and read as strings so that they are the same wherever this code is built and tested.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korvel::platform::windows {

inline constexpr std::string_view kDefaultSystemRoot = "C:\\Windows";

// The Windows folder from the value of SystemRoot: a drive-letter path as it is, anything else
// (unset, relative, a network path) the default; `warning` receives why the default was taken.
std::string system_root_dir(const std::optional<std::string>& system_root, std::string* warning);
// "<root>\System32\<tool>".
std::string system32_tool_path(std::string_view root, std::string_view tool);
// The account SID of `whoami /user /fo csv /nh` output.
Result<std::string> sid_from_whoami(std::string_view output);
// The script as PowerShell's -EncodedCommand takes it: UTF-16LE, then standard base64.
std::string powershell_encoded_command(std::string_view script);

}  // namespace korvel::platform::windows
