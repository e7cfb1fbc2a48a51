#pragma once

// The script that installs the application's update after the application has ended: Windows
// PowerShell runs it from a private folder of its own, waits for the application to go, runs the
// verified installer silently with a bounded wait, and starts the installed application again,
// writing each step to a log beside it.

#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

inline constexpr std::string_view kUpdateFolderPrefix = "korvel-update";
inline constexpr std::string_view kUpdateScriptName = "korvel-update.ps1";
inline constexpr std::string_view kUpdateLogName = "korvel-update.log";
// Below the system's System32 folder; never looked up on the search path.
inline constexpr std::string_view kPowerShellTool = "WindowsPowerShell\\v1.0\\powershell.exe";

struct UpdateScriptPaths {
  std::string log;
  std::string installer;
  std::string old_app;  // the running application's program
};

// The script's text, lines ending in CR LF, each path a single-quoted literal; a path holding a
// control character is refused.
Result<std::string> update_script_text(const UpdateScriptPaths& paths);

// The path without a leading "\\?\"; the UNC form "\\?\UNC\" is kept as it is.
std::string without_long_path_prefix(std::string path);

// PowerShell's arguments that run `script` hidden, with no profile and no prompt.
std::vector<std::string> update_helper_arguments(std::string_view script);

}  // namespace korvel::app
